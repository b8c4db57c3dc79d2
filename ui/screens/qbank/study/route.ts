// What the test routes read from the address.

/** The item number of `?n=`, or null when absent or not a whole number from 1. */
export function itemParam(value: string | null): number | null {
  if (value === null || !/^\d{1,3}$/.test(value)) return null;
  const n = Number(value);
  return n >= 1 ? n : null;
}
