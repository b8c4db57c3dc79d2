import { describe, expect, test } from 'vitest';
import { render } from 'svelte/server';
import Avatar from './Avatar.svelte';

const ada = { name: 'Ada Lovelace', username: 'ada' };

function draw(props: Record<string, unknown>): string {
  return render(Avatar, { props }).body;
}

function classesOf(html: string): string[] {
  return /class="([^"]*)"/.exec(html)![1].split(' ');
}

describe('Avatar', () => {
  // [size asked for, circle, initials size]
  test.each([
    ['sm', 'size-8', 'text-xs'],
    ['md', 'size-9', 'text-sm'],
    ['lg', 'size-16', 'text-xl'],
    [undefined, 'size-9', 'text-sm'],
    ['xl', 'size-9', 'text-sm'],
    ['', 'size-9', 'text-sm'],
  ])('size %j draws a %s circle with %s initials', (size, circle, text) => {
    const classes = classesOf(draw({ user: ada, size }));
    expect(classes).toContain(circle);
    expect(classes).toContain(text);
    expect(classes).toContain('rounded-full');
  });

  test('a picture when there is one, with empty alternative text and the white ring', () => {
    const html = draw({ user: { ...ada, avatarUrl: 'https://cdn.example.test/a.png' } });

    expect(html).toMatch(/^(<!--[^>]*-->)*<img\b/);
    expect(html).toContain('src="https://cdn.example.test/a.png"');
    expect(html).toContain('alt=""');
    expect(classesOf(html)).toEqual(expect.arrayContaining(['object-cover', 'ring-white/10']));
    expect(html).not.toContain('AL');
  });

  test.each([
    ['no picture', ada, 'AL'],
    ['an empty picture address', { ...ada, avatarUrl: '' }, 'AL'],
    ['a null picture address', { ...ada, avatarUrl: null }, 'AL'],
    ['no record at all', null, '?'],
  ])('%s shows the initials, hidden from assistive technology', (_, user, letters) => {
    const html = draw({ user, size: 'lg' });

    expect(html).not.toContain('<img');
    // Drawn from the attribute by the style sheet, not written as text.
    expect(html).toContain(
      `<span aria-hidden="true" data-initials="${letters}" class="before:content-[attr(data-initials)]"></span>`,
    );
    expect(classesOf(html)).toEqual(
      expect.arrayContaining([
        'bg-teal-500/20',
        'text-teal-300',
        'font-semibold',
        'ring-teal-400/30',
      ]),
    );
  });
});
