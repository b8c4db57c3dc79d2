// The sign-in screen's markup, rendered to HTML: the texts, the field rules the webview
// enforces on its own (nothing is sent while one is broken) and the notices.
import { afterEach, describe, expect, test } from 'vitest';
import { render } from 'svelte/server';
import { countryList } from '$core/countries';
import { setBootError } from '$core/session';
import { initialSignUpFields } from './auth-actions';
import AuthScreen from './AuthScreen.svelte';
import SignInForm from './SignInForm.svelte';
import SignInLinkNotice from './SignInLinkNotice.svelte';
import SignUpForm from './SignUpForm.svelte';
import VerifyNotice from './VerifyNotice.svelte';

type Attributes = Record<string, string>;

function attributes(text: string): Attributes {
  return Object.fromEntries(
    [...text.matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map(([, name, value]) => [name, value ?? '']),
  );
}

/** The text of `html`; `gap` stands in for each tag (a space between blocks). */
function textOf(html: string, gap = ''): string {
  return html
    .replace(/<[^>]*>/g, gap)
    .replace(/&amp;/g, '&')
    .replace(/\s+/g, ' ')
    .trim();
}

/** Each field's caption with the attributes of its control, in the order shown. */
function fields(html: string): [string, Attributes][] {
  const field = /<span class="field-label">([^<]*)<\/span>\s*<(input|select)\b([^>]*)>/g;
  return [...html.matchAll(field)].map(([, caption, tag, attrs]) => [
    caption,
    { control: tag, ...attributes(attrs) },
  ]);
}

function submitButton(html: string): { text: string; disabled: boolean } {
  const [, attrs, inner] = /<button\b([^>]*type="submit"[^>]*)>([\s\S]*?)<\/button>/.exec(html)!;
  return { text: textOf(inner), disabled: 'disabled' in attributes(attrs) };
}

/** What the webview's pattern and minimum length checks let through. */
function accepted(value: string, rules: Attributes): boolean {
  const pattern = new RegExp(`^(?:${rules.pattern})$`, 'v');
  return value.length >= Number(rules.minlength ?? 0) && pattern.test(value);
}

const noop = () => {};

afterEach(() => {
  setBootError(null);
});

describe('sign-in screen', () => {
  test('header, tabs and the sign-in form on arrival', () => {
    const { body } = render(AuthScreen);

    // The brand tile's letter is drawn by the style sheet from its attribute.
    expect(body).toMatch(
      /<span aria-hidden="true" data-letter="V" class="before:content-\[attr\(data-letter\)\] /,
    );
    expect(textOf(body, ' ')).toMatch(
      /^Vorn Keldra Study tools for licensed medical learners\. Sign in Sign up Email or username Password Sign in$/,
    );
    expect(body).toMatch(/<h1[^>]*>.*Vorn <span class="text-teal-400">Keldra<\/span>/);
    const tabs = [...body.matchAll(/<button\b([^>]*role="tab"[^>]*)>([^<]*)</g)].map(
      ([, attrs, label]) => [label.trim(), attributes(attrs)['aria-selected']],
    );
    expect(body).toContain('role="tablist"');
    expect(tabs).toEqual([
      ['Sign in', 'true'],
      ['Sign up', 'false'],
    ]);
    expect(body).not.toContain('notice-box');
  });

  test('the boot notice stands above the panel while it is set', () => {
    const notice = 'You were signed out because this account was used on another device.';
    setBootError(notice);
    const { body } = render(AuthScreen);

    const at = body.indexOf(notice);
    expect(at).toBeGreaterThan(-1);
    expect(at).toBeLessThan(body.indexOf('panel-raised'));
    expect(body).toMatch(new RegExp(`class="notice-box[^"]*"[^>]*>${notice}<`));
  });

  test('the sign-in link notice tells the learner what to do, politely announced', () => {
    const { body } = render(SignInLinkNotice);

    expect(body).toMatch(/class="notice-box[^"]*" role="status"/);
    expect(textOf(body, ' ')).toBe(
      'Check your email Someone has been trying wrong passwords on this account, so a new ' +
        'device needs one more step. If your password was right, we have emailed you a ' +
        'sign-in link. Open it, press its button, then come back here and sign in again.',
    );
  });

  test('sign-in fields and their rules', () => {
    const { body } = render(SignInForm, {
      props: { fields: { emailOrUsername: '', password: '' }, busy: false, onsubmit: noop },
    });

    expect(fields(body)).toEqual([
      [
        'Email or username',
        expect.objectContaining({ type: 'text', required: '', autocomplete: 'username' }),
      ],
      [
        'Password',
        expect.objectContaining({
          type: 'password',
          required: '',
          autocomplete: 'current-password',
        }),
      ],
    ]);
    expect(body).not.toContain('novalidate');
  });

  test('sign-up fields and their rules', () => {
    const { body } = render(SignUpForm, {
      props: { fields: initialSignUpFields(), busy: false, onsubmit: noop },
    });
    const rules = Object.fromEntries(fields(body));

    expect(Object.keys(rules)).toEqual([
      'Name',
      'Username',
      'Email',
      'Password',
      'Graduation year',
      'Country',
    ]);
    expect(rules.Name).toMatchObject({ type: 'text', required: '' });
    expect(rules.Username).toMatchObject({ type: 'text', required: '', minlength: '3' });
    expect(rules.Email).toMatchObject({ type: 'email', required: '', autocomplete: 'email' });
    expect(rules.Password).toMatchObject({
      type: 'password',
      required: '',
      minlength: '8',
      autocomplete: 'new-password',
    });
    expect(rules['Graduation year']).toMatchObject({
      type: 'number',
      required: '',
      min: '1950',
      max: '2100',
    });
    expect(rules['Graduation year'].step ?? '1').toBe('1');
    expect(rules.Country).toMatchObject({ control: 'select', required: '' });
    expect(body).toContain('We’ll email a verification link.');
    expect(body).not.toContain('novalidate');
  });

  test.each([
    ['ada', true],
    ['Ada_Q_1987', true],
    ['ab', false],
    ['ada-q', false],
    ['ada q', false],
    ['ädä', false],
    ['ada\n', false],
  ])('the username %j passes the form’s rules: %s', (value, ok) => {
    const { body } = render(SignUpForm, {
      props: { fields: initialSignUpFields(), busy: false, onsubmit: noop },
    });
    const rules = Object.fromEntries(fields(body));
    expect(accepted(value, rules.Username)).toBe(ok);
  });

  test('the sign-up form starts at this year and "United States", offering every country in order', () => {
    const start = initialSignUpFields(new Date(2031, 0, 1));
    expect(start).toEqual({
      name: '',
      username: '',
      email: '',
      password: '',
      graduationYear: 2031,
      country: 'United States',
    });

    const { body } = render(SignUpForm, { props: { fields: start, busy: false, onsubmit: noop } });
    const rules = Object.fromEntries(fields(body));
    expect(rules['Graduation year'].value).toBe('2031');
    const options = [...body.matchAll(/<option\b([^>]*)>([^<]*)<\/option>/g)].map(
      ([, attrs, label]): Attributes => ({ ...attributes(attrs), label }),
    );
    expect(options.map((option) => option.label)).toEqual(countryList);
    expect(options.every((option) => option.value === option.label)).toBe(true);
    expect(options.filter((option) => 'selected' in option).map((o) => o.label)).toEqual([
      'United States',
    ]);
  });

  test.each([
    [SignInForm, { emailOrUsername: '', password: '' }, 'Sign in', 'Signing in…'],
    [SignUpForm, initialSignUpFields(), 'Create account', 'Creating account…'],
  ] as const)('busy disables only the submit button (%#)', (Form, start, idle, working) => {
    const props = (busy: boolean) => ({ fields: { ...start }, busy, onsubmit: noop });
    // Both forms take the same props; the union of their field types is not worth spelling out.
    const draw = (busy: boolean) =>
      render(Form as typeof SignInForm, { props: props(busy) as never }).body;

    expect(submitButton(draw(false))).toEqual({ text: idle, disabled: false });
    expect(submitButton(draw(true))).toEqual({ text: working, disabled: true });
    expect(fields(draw(true)).some(([, rules]) => 'disabled' in rules)).toBe(false);
  });

  test('the verify notice names the address exactly as typed', () => {
    const { body } = render(VerifyNotice, {
      props: { email: ' Ada+study@Example.org', onback: noop },
    });

    expect(textOf(body)).toBe(
      'Check your email We sent a verification link to Ada+study@Example.org. Your account is created after you verify. Back to sign in',
    );
    expect(body).toContain('<span class="text-slate-200"> Ada+study@Example.org</span>');
  });
});
