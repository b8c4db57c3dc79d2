import { describe, expect, it } from 'vitest';
import { ServiceError } from '$core/service';
import type { User } from '$core/records';
import {
  PROFILE_FALLBACK,
  initialProfileFields,
  initialProfileState,
  saveProfile,
  type ProfileDeps,
} from './profile';

const today = new Date(2031, 5, 1);

const user = (overrides: Record<string, unknown>): User =>
  ({
    name: 'Ada Lovelace',
    username: 'ada',
    email: 'ada@example.org',
    graduationYear: 2027,
    country: 'United Kingdom',
    ...overrides,
  }) as User;

describe('the profile form’s starting values', () => {
  it.each([
    [
      'a complete user',
      user({}),
      { name: 'Ada Lovelace', graduationYear: 2027, country: 'United Kingdom' },
    ],
    ['no year', user({ graduationYear: undefined }), { graduationYear: 2031 }],
    ['year 0', user({ graduationYear: 0 }), { graduationYear: 2031 }],
    [
      'a year the form refuses, shown to be corrected',
      user({ graduationYear: 1900 }),
      { graduationYear: 1900 },
    ],
    ['no country', user({ country: '' }), { country: 'United States' }],
    ['a country outside the list, kept', user({ country: 'Atlantis' }), { country: 'Atlantis' }],
    ['no name', user({ name: undefined }), { name: '' }],
    ['no user at all', null, { name: '', graduationYear: 2031, country: 'United States' }],
  ])('%s', (_, from, expected) => {
    expect(initialProfileFields(from, today)).toMatchObject(expected);
  });
});

describe('saving the profile', () => {
  const fields = { name: '  Ada  ', graduationYear: 2028, country: 'France' };

  it('sends exactly the three fields as typed and hands the answer’s user to the session', async () => {
    const sent: unknown[] = [];
    const stored: User[] = [];
    const deps: ProfileDeps = {
      updateMe: async (changes) => {
        sent.push(changes);
        return { user: user({ name: 'Ada' }) };
      },
      setUser: (u) => stored.push(u),
    };
    const state = initialProfileState();
    state.error = 'from before';
    await saveProfile(state, fields, deps);
    expect(sent).toEqual([{ name: '  Ada  ', graduationYear: 2028, country: 'France' }]);
    expect(stored.map((u) => u.name)).toEqual(['Ada']);
    expect(state).toEqual({ saving: false, success: 'Profile updated.', error: null });
  });

  it('shows the service’s message or the fallback, and leaves the session’s user alone', async () => {
    const stored: User[] = [];
    const failWith = (error: unknown): ProfileDeps => ({
      updateMe: () => Promise.reject(error),
      setUser: (u) => stored.push(u),
    });
    const state = initialProfileState();
    await saveProfile(state, fields, failWith(new ServiceError('Name is too long.', 400)));
    expect(state).toEqual({ saving: false, success: null, error: 'Name is too long.' });
    await saveProfile(state, fields, failWith(new TypeError('boom')));
    expect(state.error).toBe(PROFILE_FALLBACK);
    expect(stored).toEqual([]);
  });

  it('sends nothing more while a save runs', async () => {
    let calls = 0;
    let finish!: () => void;
    const deps: ProfileDeps = {
      updateMe: () => {
        calls++;
        return new Promise((resolve) => (finish = () => resolve({ user: user({}) })));
      },
      setUser: () => {},
    };
    const state = initialProfileState();
    const first = saveProfile(state, fields, deps);
    await saveProfile(state, fields, deps);
    expect(state.saving).toBe(true);
    finish();
    await first;
    expect(calls).toBe(1);
  });
});
