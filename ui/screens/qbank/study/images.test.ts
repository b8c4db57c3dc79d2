import { describe, expect, test, vi } from 'vitest';
import { ImageCache } from './images';

function urls() {
  let made = 0;
  const revoked: string[] = [];
  return {
    revoked,
    create: vi.fn(() => `blob:test/${++made}`),
    revoke: vi.fn((url: string) => void revoked.push(url)),
  };
}

const png = () => new Blob([new Uint8Array([0x89, 0x50])], { type: 'image/png' });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the image cache of a test screen', () => {
  test('fetches each image once, however often a question is shown again', async () => {
    const fetchImage = vi.fn(async () => png());
    const cache = new ImageCache(fetchImage, urls());
    cache.load('step-1', ['ecg-1.png', 'figures/lv.png']);
    expect(cache.get('step-1', 'ecg-1.png')).toEqual({ state: 'loading' });
    await settle();
    cache.load('step-1', ['ecg-1.png']);
    cache.load('step-1', ['figures/lv.png', 'ecg-1.png']);
    expect(fetchImage.mock.calls).toEqual([
      ['step-1', 'ecg-1.png'],
      ['step-1', 'figures/lv.png'],
    ]);
    const ready = cache.get('step-1', 'ecg-1.png');
    expect(ready).toEqual({ state: 'ready', url: 'blob:test/1' });
    expect(cache.owns('blob:test/1')).toBe(true);
    expect(cache.owns('blob:test/9')).toBe(false);

    // Bytes the webview cannot draw turn into the failure text, not a broken picture.
    cache.broken('blob:test/1');
    expect(cache.get('step-1', 'ecg-1.png')).toEqual({ state: 'failed' });
    expect(cache.get('step-1', 'figures/lv.png')).toEqual({ state: 'ready', url: 'blob:test/2' });
  });

  test('a refusal, or an answer that is no image, is a failure and makes no URL', async () => {
    const made = urls();
    const cache = new ImageCache(async (_, name) => {
      if (name === 'gone.png') throw new Error('NOT_FOUND');
      return new Blob(['{}'], { type: 'application/json' });
    }, made);
    cache.load('step-1', ['gone.png', 'odd.png', 42]);
    await settle();
    expect(cache.get('step-1', 'gone.png')).toEqual({ state: 'failed' });
    expect(cache.get('step-1', 'odd.png')).toEqual({ state: 'failed' });
    expect(made.create).not.toHaveBeenCalled();
  });

  test('closing the screen frees every URL, even of an image that arrives afterwards', async () => {
    const made = urls();
    let late: (blob: Blob) => void = () => {};
    const cache = new ImageCache(
      (_, name) =>
        name === 'late.png'
          ? new Promise<Blob>((resolve) => (late = resolve))
          : Promise.resolve(png()),
      made,
    );
    cache.load('step-1', ['a.png', 'b.png', 'late.png']);
    await settle();
    cache.dispose();
    expect(made.revoked.sort()).toEqual(['blob:test/1', 'blob:test/2']);
    late(png());
    await settle();
    expect(made.create).toHaveBeenCalledTimes(2);
    expect(cache.get('step-1', 'a.png')).toBeUndefined();
  });
});
