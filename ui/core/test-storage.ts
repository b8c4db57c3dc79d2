// Web storage stand-ins for tests: a working in-memory one and one that refuses
// every call, as a browser does when storage is blocked or broken.

export class MemoryStorage implements Storage {
  #items = new Map<string, string>();

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.#items.set(key, value);
  }

  get length(): number {
    return this.#items.size;
  }

  key(index: number): string | null {
    return [...this.#items.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    return this.#items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.#items.set(key, String(value));
  }

  removeItem(key: string): void {
    this.#items.delete(key);
  }

  clear(): void {
    this.#items.clear();
  }

  toJSON(): Record<string, string> {
    return Object.fromEntries(this.#items);
  }
}

function refuse(): never {
  throw new DOMException('The operation is insecure.', 'SecurityError');
}

export const throwingStorage: Storage = {
  get length() {
    return refuse();
  },
  key: refuse,
  getItem: refuse,
  setItem: refuse,
  removeItem: refuse,
  clear: refuse,
};
