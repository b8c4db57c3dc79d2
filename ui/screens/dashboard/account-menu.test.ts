import { describe, expect, it } from 'vitest';
import { clickClosesMenu } from './account-menu';

describe('a click in the window while the account menu exists', () => {
  const inside = { id: 'identity block' };
  const outside = { id: 'logo' };
  const root = { contains: (node: unknown) => node === inside };

  it.each([
    ['outside the open menu', true, outside, true],
    ['on the identity block of the open menu', true, inside, false],
    ['outside a closed menu', false, outside, false],
    ['with no target', true, null, true],
  ])('%s: closes it = %s', (_, open, target, closes) => {
    expect(clickClosesMenu(open as boolean, root, target)).toBe(closes);
  });

  it('never closes before the menu has a root element', () => {
    expect(clickClosesMenu(true, null, outside)).toBe(false);
  });
});
