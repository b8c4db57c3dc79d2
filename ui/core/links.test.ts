import { describe, expect, it } from 'vitest';
import { immediateDestination, type LinkClick } from './links';

const origin = 'vornkeldra://localhost';
const here = `${origin}/qbank/tarnwick-step-1`;
const plain: LinkClick = {
  button: 0,
  metaKey: false,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  defaultPrevented: false,
};
const link = (href: string, target = '', attrs: string[] = []) => ({
  href,
  target,
  hasAttribute: (name: string) => attrs.includes(name),
});

describe('immediateDestination', () => {
  it('follows a plain click on an in-app link, keeping query and fragment', () => {
    expect(immediateDestination(plain, link(`${origin}/dashboard`), here)).toBe('/dashboard');
    expect(immediateDestination(plain, link(`${origin}/qbank/a%20b?section=stats#top`), here)).toBe(
      '/qbank/a%20b?section=stats#top',
    );
  });

  it.each([
    ['another button', { ...plain, button: 1 }],
    ['Ctrl', { ...plain, ctrlKey: true }],
    ['Shift', { ...plain, shiftKey: true }],
    ['Alt', { ...plain, altKey: true }],
    ['Meta', { ...plain, metaKey: true }],
    ['a handler that already took it', { ...plain, defaultPrevented: true }],
  ])('leaves a click with %s alone', (_, click) => {
    expect(immediateDestination(click, link(`${origin}/dashboard`), here)).toBeNull();
  });

  it.each([
    ['another origin', link('https://example.org/dashboard')],
    ['another host of the app scheme', link('vornkeldra://elsewhere/dashboard')],
    ['another window', link(`${origin}/dashboard`, '_blank')],
    ['a download', link(`${origin}/notes.txt`, '', ['download'])],
  ])('leaves a link to %s to the webview', (_, target) => {
    expect(immediateDestination(plain, target, here)).toBeNull();
  });

  it('takes a link meant for this window', () => {
    expect(immediateDestination(plain, link(`${origin}/dashboard`, '_self'), here)).toBe(
      '/dashboard',
    );
  });
});
