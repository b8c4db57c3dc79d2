// The profile form's starting values and its save, kept apart from the markup.

import { defaultCountry } from '$core/countries';
import { ServiceError, type ProfileChanges } from '$core/service';
import type { User } from '$core/records';

export interface ProfileFields {
  name: string;
  graduationYear: number;
  country: string;
}

export interface ProfileState {
  saving: boolean;
  success: string | null;
  error: string | null;
}

export interface ProfileDeps {
  updateMe(changes: ProfileChanges): Promise<{ user: User }>;
  setUser(user: User): void;
}

export const PROFILE_SAVED = 'Profile updated.';
export const PROFILE_FALLBACK = 'Could not update profile.';

/**
 * Built once from the session's user. A stored year or country the form would refuse
 * is shown as it is, so the learner sees what to correct.
 */
export function initialProfileFields(
  user: Partial<User> | null | undefined,
  today: Date = new Date(),
): ProfileFields {
  return {
    name: typeof user?.name === 'string' ? user.name : '',
    graduationYear:
      typeof user?.graduationYear === 'number' && user.graduationYear !== 0
        ? user.graduationYear
        : today.getFullYear(),
    country:
      typeof user?.country === 'string' && user.country !== '' ? user.country : defaultCountry,
  };
}

export function initialProfileState(): ProfileState {
  return { saving: false, success: null, error: null };
}

export async function saveProfile(
  state: ProfileState,
  fields: ProfileFields,
  deps: ProfileDeps,
): Promise<void> {
  if (state.saving) return;
  state.saving = true;
  state.success = null;
  state.error = null;
  try {
    // Exactly these three, the name as typed: the service decides what it accepts.
    const { user } = await deps.updateMe({
      name: fields.name,
      graduationYear: Number(fields.graduationYear),
      country: fields.country,
    });
    deps.setUser(user);
    state.success = PROFILE_SAVED;
  } catch (error) {
    state.error = error instanceof ServiceError ? error.message : PROFILE_FALLBACK;
  } finally {
    state.saving = false;
  }
}
