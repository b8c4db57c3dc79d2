// The study service's records as the UI reads them. Members the UI never reads are
// still carried along (the index signatures), because the session keeps the user
// exactly as the service sent it.

export interface User {
  name: string;
  username: string;
  email: string;
  avatarUrl?: string | null;
  graduationYear: number;
  country: string;
  [member: string]: unknown;
}

export interface LoginResult {
  accessToken: string;
  /** Kept and persisted, never sent: there is no token refresh. May be missing. */
  refreshToken?: string | null;
  user: User;
  [member: string]: unknown;
}

export interface QbankItem {
  /** Unique within one list; goes into a path as a single segment. */
  id: string | number;
  /** Key into the built-in QBank registry. */
  slug: string;
  title: string;
  description: string;
  /** "#" followed by six hex digits. */
  accent: string;
  [member: string]: unknown;
}

/**
 * What the session store keeps in local storage. Members are written in this
 * order; an absent member is left out of the JSON, a null one is written as null.
 */
export interface StoredSession {
  accessToken?: string | null;
  refreshToken?: string | null;
  user?: User | null;
}
