// A question's images are fetched through the service client (an <img src> cannot carry
// the bearer token) and shown from object URLs. One cache per test screen, so moving
// through the navigator never fetches an image twice; the screen disposes of it when it
// closes, which frees the bytes behind every URL it made.

import { SvelteMap } from 'svelte/reactivity';

export type ImageState =
  { state: 'loading' } | { state: 'ready'; url: string } | { state: 'failed' };

export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

const browserUrls: ObjectUrls = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
};

export class ImageCache {
  readonly #states = new SvelteMap<string, ImageState>();
  readonly #made = new Set<string>();
  readonly #fetchImage: (slug: string, name: string) => Promise<Blob>;
  readonly #urls: ObjectUrls;
  #disposed = false;

  constructor(fetchImage: (slug: string, name: string) => Promise<Blob>, urls = browserUrls) {
    this.#fetchImage = fetchImage;
    this.#urls = urls;
  }

  /** Starts fetching each image not asked for before. */
  load(slug: string, names: readonly unknown[]): void {
    for (const name of names) {
      if (typeof name !== 'string' || this.#disposed) continue;
      const key = keyOf(slug, name);
      if (this.#states.has(key)) continue;
      this.#states.set(key, { state: 'loading' });
      this.#fetchImage(slug, name).then(
        (blob) => {
          // A screen that closed meanwhile must not leave a URL behind; anything but an
          // image would show as a broken picture.
          if (this.#disposed) return;
          if (!blob.type.startsWith('image/')) {
            this.#states.set(key, { state: 'failed' });
            return;
          }
          const url = this.#urls.create(blob);
          this.#made.add(url);
          this.#states.set(key, { state: 'ready', url });
        },
        () => {
          if (!this.#disposed) this.#states.set(key, { state: 'failed' });
        },
      );
    }
  }

  /** What is known of an image; undefined when it was never asked for. */
  get(slug: string, name: string): ImageState | undefined {
    return this.#states.get(keyOf(slug, name));
  }

  /** Whether the cache made this URL: the only image sources the sanitiser lets through. */
  owns(url: string): boolean {
    return this.#made.has(url);
  }

  /** An image the webview could not draw (damaged bytes) shows as failed from now on. */
  broken(url: string): void {
    for (const [key, value] of this.#states) {
      if (value.state === 'ready' && value.url === url) this.#states.set(key, { state: 'failed' });
    }
  }

  dispose(): void {
    this.#disposed = true;
    for (const url of this.#made) this.#urls.revoke(url);
    this.#made.clear();
    this.#states.clear();
  }
}

function keyOf(slug: string, name: string): string {
  return `${slug}\n${name}`;
}
