// What the library screen does: load the owned QBanks, open the catalog picker for
// a kind, add a QBank. Kept apart from the markup so the rules about late answers
// can be exercised directly; the screen passes its reactive state object and these
// functions only mutate it.

import { ServiceError } from '$core/service';
import { EarlyRequest, takeEarly } from '$core/early-request';
import type { QbankItem } from '$core/records';

export type LibraryTab = 'qbanks' | 'books' | 'videos' | 'stats';
export type PickerKind = 'qbanks' | 'books' | 'videos';

export const libraryTabs: readonly { id: LibraryTab; label: string }[] = [
  { id: 'qbanks', label: 'QBanks' },
  { id: 'books', label: 'Books' },
  { id: 'videos', label: 'Videos' },
  { id: 'stats', label: 'Stats' },
];

const NOTHING_TO_ADD = 'It’s empty here on the server — nothing to add yet.';

export const pickerKinds: Readonly<Record<PickerKind, { title: string; emptyMessage: string }>> = {
  qbanks: { title: 'Add QBank', emptyMessage: 'No QBanks on the server yet.' },
  books: { title: 'Add Book', emptyMessage: NOTHING_TO_ADD },
  videos: { title: 'Add Video', emptyMessage: NOTHING_TO_ADD },
};

export const LIBRARY_FALLBACK = 'Could not load your library.';
export const CATALOG_FALLBACK = 'Could not reach the server. Try again.';
export const DOWNLOAD_FALLBACK = 'Download failed. Try again.';
export const ALL_ADDED = 'You’ve already added every available QBank.';

export interface LibraryState {
  tab: LibraryTab;
  owned: QbankItem[];
  loading: boolean;
  error: string | null;
  picker: PickerState;
}

export interface PickerState {
  open: boolean;
  kind: PickerKind;
  loading: boolean;
  error: string | null;
  items: QbankItem[];
  title: string;
  emptyMessage: string;
  /** Counts openings, so an answer can tell whether its opening is still the current one. */
  opening: number;
}

export interface LibraryDeps {
  getDownloads(): Promise<{ qbanks: QbankItem[] }>;
  getCatalogQbanks(): Promise<{ qbanks: QbankItem[] }>;
  getCatalogBooks(): Promise<unknown>;
  getCatalogVideos(): Promise<unknown>;
  downloadQbank(id: QbankItem['id']): Promise<{ qbank: QbankItem }>;
}

export function initialLibraryState(): LibraryState {
  return {
    tab: 'qbanks',
    owned: [],
    loading: true,
    error: null,
    picker: {
      open: false,
      kind: 'qbanks',
      loading: false,
      error: null,
      items: [],
      title: 'Add QBank',
      emptyMessage: 'Nothing available on the server yet.',
      opening: 0,
    },
  };
}

/** The picker a tab's Add button opens; Stats has no Add button. */
export function kindOfTab(tab: LibraryTab): PickerKind {
  return tab === 'stats' ? 'qbanks' : tab;
}

// The library's request starts in the route's load (see early-request.ts), keyed by the
// session it was made with; the screen takes it if it is at most this old.
const EARLY_MAX_AGE_MS = 3000;

export type EarlyLibrary = EarlyRequest<{ qbanks: QbankItem[] }>;

export function startLibraryRequest(
  deps: Pick<LibraryDeps, 'getDownloads'>,
  session: string,
  now: number = Date.now(),
): EarlyLibrary {
  return new EarlyRequest(session, () => deps.getDownloads(), now);
}

/** The early request when it is recent and of this session, else a new one; used once. */
export function takeLibraryRequest(
  early: EarlyLibrary | null | undefined,
  deps: Pick<LibraryDeps, 'getDownloads'>,
  session: string | null,
  now: number = Date.now(),
): Promise<{ qbanks: QbankItem[] }> {
  return takeEarly(early, session, () => deps.getDownloads(), EARLY_MAX_AGE_MS, now);
}

export async function loadLibrary(state: LibraryState, deps: LibraryDeps): Promise<void> {
  state.loading = true;
  state.error = null;
  try {
    const answer = await deps.getDownloads();
    state.owned = listOf(answer?.qbanks);
  } catch (error) {
    // The list keeps what it held: an add that landed meanwhile stays visible.
    state.error = messageOf(error, LIBRARY_FALLBACK);
  } finally {
    state.loading = false;
  }
}

export async function openPicker(
  state: LibraryState,
  kind: PickerKind,
  deps: LibraryDeps,
): Promise<void> {
  const picker = state.picker;
  const opening = ++picker.opening;
  Object.assign(picker, {
    kind,
    open: true,
    loading: true,
    error: null,
    items: [],
    ...pickerKinds[kind],
  });
  try {
    if (kind === 'qbanks') {
      const answer = await deps.getCatalogQbanks();
      if (picker.opening !== opening) return;
      const catalog = listOf(answer?.qbanks);
      // Owned as of now, not as of the opening: the library may have loaded meanwhile.
      picker.items = notOwned(catalog, state.owned);
      if (catalog.length > 0 && picker.items.length === 0) picker.emptyMessage = ALL_ADDED;
    } else {
      await (kind === 'books' ? deps.getCatalogBooks() : deps.getCatalogVideos());
      if (picker.opening !== opening) return;
      picker.items = [];
    }
  } catch (error) {
    if (picker.opening !== opening) return;
    picker.error = messageOf(error, CATALOG_FALLBACK);
  }
  picker.loading = false;
}

export function closePicker(state: LibraryState): void {
  state.picker.open = false;
}

export async function addFromPicker(
  state: LibraryState,
  item: QbankItem,
  deps: LibraryDeps,
): Promise<void> {
  const picker = state.picker;
  if (picker.kind !== 'qbanks' || picker.loading) return;
  const opening = picker.opening;
  picker.loading = true;
  picker.error = null;
  try {
    const { qbank } = await deps.downloadQbank(item.id);
    // Owned on the service whatever became of the dialog meanwhile, so the card shows.
    state.owned = withAdded(state.owned, qbank);
    if (picker.opening === opening) picker.open = false;
  } catch (error) {
    if (picker.opening === opening) picker.error = messageOf(error, DOWNLOAD_FALLBACK);
  } finally {
    if (picker.opening === opening) picker.loading = false;
  }
}

/** The added QBank first, then the rest without another copy of it. */
export function withAdded(owned: readonly QbankItem[], added: QbankItem): QbankItem[] {
  return [added, ...owned.filter((item) => item.id !== added.id)];
}

/** Catalog entries not yet owned, in catalog order. */
export function notOwned(catalog: readonly QbankItem[], owned: readonly QbankItem[]): QbankItem[] {
  const ownedIds = new Set(owned.map((item) => item.id));
  return catalog.filter((item) => !ownedIds.has(item.id));
}

/** The picker row's badge: the first two characters of the title's last word, in capitals. */
export function badgeText(title: string | null | undefined): string {
  const words = String(title ?? '').split(/\s+/);
  const text = (words[words.length - 1] ?? '').slice(0, 2).toUpperCase();
  return text === '' ? 'QB' : text;
}

/** The card art's background; none when the item has no accent. */
export function accentGradient(accent: string | null | undefined): string | null {
  return accent ? `linear-gradient(145deg, ${accent}cc, #0f172a 70%)` : null;
}

function listOf(value: unknown): QbankItem[] {
  return Array.isArray(value) ? (value as QbankItem[]) : [];
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof ServiceError ? error.message : fallback;
}
