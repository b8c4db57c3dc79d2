// The service scaled out: two instances sharing one PostgreSQL database behind nginx.
// Whatever one instance was told, the other knows at once: a device revoked through one
// is refused by both, and the service's contract holds across them call by call.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, inject } from 'vitest';
import { describe, expect, test } from '../lib/fixtures.ts';
import { sawText, watchForText } from '../lib/dashboard.ts';
import { newAccount, signIn, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { ScaledService, type ScaledAnswer } from '../lib/scaled.ts';
import { createTutorTest } from '../lib/study.ts';

const EMPTY_LIBRARY = 'It’s empty here — add a QBank from the server.';

describe.skipIf(!ReferenceService.available())('two service instances behind nginx', () => {
  let scaled: ScaledService;
  beforeAll(async () => {
    scaled = await ScaledService.start(inject('runTag'));
  });
  afterAll(async () => {
    await scaled?.stop();
  });

  /** A read repeated until an instance other than `than`'s answers it (reads change nothing). */
  async function fromTheOther(than: ScaledAnswer, read: () => Promise<ScaledAnswer>): Promise<ScaledAnswer> {
    for (let i = 0; i < 6; i++) {
      const answer = await read();
      if (answer.instance !== than.instance) return answer;
    }
    throw new Error(`every answer came from ${than.instance}: is the balancer balancing?`);
  }

  const login = (username: string, password: string, deviceId = randomUUID()) =>
    scaled.api('POST', '/api/auth/login', { emailOrUsername: username, password, deviceId, deviceLabel: 'Laptop' });

  test('a second device signing in through one instance ends the first device’s session on both', async ({ app }) => {
    const me = newAccount();
    await scaled.createAccount(me);
    await app.open('/auth');
    await signIn(app, me.username, me.password);
    await app.waitForText(EMPTY_LIBRARY);
    const firstToken = (await storedSession(app))!.accessToken as string;

    const laptop = await login(me.username, me.password);
    expect(laptop.status).toBe(200);
    const refusals = new Set<string>();
    for (let i = 0; i < 4; i++) {
      const answer = await scaled.api('GET', '/api/downloads', undefined, firstToken);
      expect(answer.status).toBe(403);
      expect(answer.json.code).toBe('DEVICE_REVOKED');
      refusals.add(answer.instance);
    }
    expect(refusals.size).toBe(2);

    // The app's next call, whichever instance it reaches, ends its session.
    await watchForText(app, 'Redirecting…');
    await app.click('Add');
    await app.waitForPath('/auth');
    expect(await sawText(app, 'Redirecting…')).toBe(true);
    expect(await storedSession(app)).toBeNull();
  });

  test('what one instance acknowledged, the other answers with', async () => {
    const me = newAccount();
    await scaled.createAccount(me);
    const signedIn = await login(me.username, me.password);
    expect(signedIn.status).toBe(200);
    const token = signedIn.json.accessToken as string;

    const session = await fromTheOther(signedIn, () => scaled.api('GET', '/api/auth/session', undefined, token));
    expect(session.status).toBe(200);
    expect(session.json.user.username).toBe(me.username);

    const renamed = await scaled.api('PATCH', '/api/me', { name: 'Grace Hopper' }, token);
    expect(renamed.status).toBe(200);
    const reread = await fromTheOther(renamed, () => scaled.api('GET', '/api/auth/session', undefined, token));
    expect(reread.json.user.name).toBe('Grace Hopper');

    const added = await scaled.api('POST', '/api/downloads/qbanks/2', undefined, token);
    expect(added.status).toBe(200);
    const library = await fromTheOther(added, () => scaled.api('GET', '/api/downloads', undefined, token));
    expect(library.json.qbanks.map((q: { slug: string }) => q.slug)).toEqual(['tarnwick-step-2']);

    const created = await createTutorTest(scaled, token);
    const id = created.json.id as string;
    const state = await fromTheOther(created, () => scaled.api('GET', `/api/tests/${id}`, undefined, token));
    expect(state.json.state).toBe('running');

    // One answer per item, whichever instance hears it: the same again is the same answer,
    // another choice is refused.
    const answered = await scaled.api('POST', `/api/tests/${id}/items/1/answer`, { choice: 'A' }, token);
    expect(answered.status).toBe(200);
    const again = await scaled.api('POST', `/api/tests/${id}/items/1/answer`, { choice: 'A' }, token);
    const other = await scaled.api('POST', `/api/tests/${id}/items/1/answer`, { choice: 'B' }, token);
    expect(new Set([answered.instance, again.instance, other.instance]).size).toBe(2);
    expect(again.status).toBe(200);
    expect(again.json).toEqual(answered.json);
    expect(other.status).toBe(409);
    expect(other.json.code).toBe('ALREADY_ANSWERED');

    // The rest of a test's life, each step answered by whichever instance it reaches and
    // seen by the other: mark, suspend, resume, end, then the review and the figures.
    const marked = await scaled.api('POST', `/api/tests/${id}/items/2/mark`, { marked: true }, token);
    expect(marked.status).toBe(200);
    for (const step of ['suspend', 'resume', 'end']) {
      const changed = await scaled.api('POST', `/api/tests/${id}/${step}`, undefined, token);
      expect(changed.status, step).toBe(200);
      const seen = await fromTheOther(changed, () => scaled.api('GET', `/api/tests/${id}`, undefined, token));
      expect(seen.json.state, step).toBe(changed.json.state);
    }
    const review = await scaled.api('GET', `/api/tests/${id}/review`, undefined, token);
    expect(review.status).toBe(200);
    const tests = await scaled.api('GET', '/api/qbanks/tarnwick-step-2/tests', undefined, token);
    expect(tests.json.tests.map((t: { id: string }) => t.id)).toContain(id);
    const counts = await scaled.api('GET', '/api/qbanks/tarnwick-step-2/counts', undefined, token);
    const performance = await scaled.api('GET', '/api/qbanks/tarnwick-step-2/performance', undefined, token);
    expect([counts.status, performance.status]).toEqual([200, 200]);

    // The catalog, and an image of a bank this learner owns, from either instance.
    expect((await scaled.api('GET', '/api/catalog/qbanks', undefined, token)).status).toBe(200);
    expect((await scaled.api('POST', '/api/downloads/qbanks/3', undefined, token)).status).toBe(200);
    const image = await fromTheOther(
      await scaled.api('GET', '/api/qbanks/tarnwick-step-3/images/figures/s3-006-lead-ii.png', undefined, token),
      () => scaled.api('GET', '/api/qbanks/tarnwick-step-3/images/figures/s3-006-lead-ii.png', undefined, token),
    );
    expect(image.status).toBe(200);

    const out = await scaled.api('POST', '/api/auth/logout', undefined, token);
    expect(out.status).toBeLessThan(300);
    const after = await fromTheOther(out, () => scaled.api('GET', '/api/auth/session', undefined, token));
    expect(after.status).toBe(401);
  });

  test('failed sign-ins are counted once for both instances', async () => {
    const me = newAccount();
    await scaled.createAccount(me);
    const refused: ScaledAnswer[] = [];
    for (let i = 0; i < 8 && refused.length < 2; i++) {
      const answer = await login(me.username, 'not the password');
      if (answer.status === 429) refused.push(answer);
      else expect(answer.status).toBe(401);
    }
    // The limit of five is shared: the sixth and seventh tries are refused by both.
    expect(refused.length).toBe(2);
    expect(new Set(refused.map((r) => r.instance)).size).toBe(2);
    // Another account signs in as ever.
    const stranger = newAccount();
    await scaled.createAccount(stranger);
    expect((await login(stranger.username, stranger.password)).status).toBe(200);
  });
});
