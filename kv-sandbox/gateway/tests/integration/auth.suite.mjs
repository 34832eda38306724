import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { client, follow, fragment, lastLink, mails, newUser, uniqueEmail } from './harness.mjs';

export function authSuite(sb) {
  describe('auth', () => {
    it('signs up with metadata, confirms through the mailbox link, then signs in', async () => {
      const c = client(sb);
      const email = uniqueEmail('signup');
      const meta = { country_code: 'ar', country: 'ar', language: 'es' };
      const up = await c.auth.signUp({ email: `  ${email.toUpperCase()} `.trim(), password: 'secret-pass', options: { data: meta } });
      assert.equal(up.error, null);
      assert.equal(up.data.session, null, 'confirmation pending: no session');
      assert.deepEqual(up.data.user.user_metadata, meta);

      const early = await c.auth.signInWithPassword({ email, password: 'secret-pass' });
      assert.match(early.error.message, /Email not confirmed/);

      const link = await lastLink(sb, email, 'signup');
      const page = await fetch(`${sb.mailboxUrl}`).then((r) => r.text());
      assert.ok(page.includes('Confirm your signup'), 'mailbox page lists the e-mail');
      const hop = await follow(link);
      assert.equal(hop.status, 303);
      assert.ok(hop.location.startsWith(sb.siteUrl), hop.location);
      const got = fragment(hop.location);
      assert.equal(got.type, 'signup');
      assert.ok(got.access_token && got.refresh_token);
      assert.equal((await follow(link)).location.includes('error_code=otp_expired'), true, 'a link works once');

      const signIn = await c.auth.signInWithPassword({ email, password: 'secret-pass' });
      assert.equal(signIn.error, null);
      const { data } = await c.auth.getUser(signIn.data.session.access_token);
      assert.equal(data.user.email, email);
      assert.equal(data.user.user_metadata.language, 'es');
    });

    it('answers with the texts the access panel maps', async () => {
      const user = await newUser(sb, 'texts');
      const c = client(sb);
      const cases = [
        [() => c.auth.signInWithPassword({ email: user.email, password: 'wrong-pass' }), /Invalid login credentials/],
        [() => c.auth.signInWithPassword({ email: uniqueEmail('nobody'), password: 'whatever1' }), /Invalid login credentials/],
        [() => c.auth.signUp({ email: user.email, password: 'another-pass' }), /already registered/],
        [() => c.auth.signUp({ email: uniqueEmail('weak'), password: '123' }), /Password should be/],
        [() => c.auth.signUp({ email: 'not-an-address', password: 'secret-pass' }), /validate email/],
      ];
      for (const [call, text] of cases) {
        const { error } = await call();
        assert.ok(error, `expected an error matching ${text}`);
        assert.match(error.message, text);
      }
    });

    it('rotates refresh tokens and refuses an unknown one', async () => {
      const user = await newUser(sb, 'refresh');
      const first = user.session.refresh_token;
      const { data, error } = await user.client.auth.refreshSession({ refresh_token: first });
      assert.equal(error, null);
      assert.notEqual(data.session.refresh_token, first);
      assert.notEqual(data.session.access_token, user.session.access_token);
      const bogus = await client(sb).auth.refreshSession({ refresh_token: 'not-a-token' });
      assert.match(bogus.error.message, /Invalid Refresh Token/);
    });

    it('ends the whole session when a replaced refresh token comes back', { skip: process.env.KV_SANDBOX_JSON && 'needs a sandbox started by this test' }, async () => {
      const user = await newUser(sb, 'theft');
      const stolen = user.session.refresh_token;
      const fresh = await client(sb).auth.refreshSession({ refresh_token: stolen });
      assert.equal(fresh.error, null);
      const replay = await client(sb).auth.refreshSession({ refresh_token: stolen });
      assert.match(replay.error.message, /Already Used/);
      const owner = await client(sb).auth.refreshSession({ refresh_token: fresh.data.session.refresh_token });
      assert.ok(owner.error, 'the rightful holder is signed out too');
    });

    it('sends a recovery e-mail whose link lets the user set a new password', async () => {
      const user = await newUser(sb, 'recover');
      const c = client(sb);
      assert.equal((await c.auth.resetPasswordForEmail(user.email, { redirectTo: `${sb.siteUrl}/en` })).error, null);
      const hop = await follow(await lastLink(sb, user.email, 'recovery'));
      assert.ok(hop.location.startsWith(`${sb.siteUrl}/en#`), hop.location);
      const got = fragment(hop.location);
      assert.equal(got.type, 'recovery');
      await c.auth.setSession({ access_token: got.access_token, refresh_token: got.refresh_token });
      assert.equal((await c.auth.updateUser({ password: 'brand-new-pass' })).error, null);
      assert.equal((await client(sb).auth.signInWithPassword({ email: user.email, password: 'brand-new-pass' })).error, null);
      // An unknown address gets the same answer and no e-mail.
      const ghost = uniqueEmail('ghost');
      assert.equal((await c.auth.resetPasswordForEmail(ghost)).error, null);
      assert.equal((await mails(sb, ghost)).length, 0);
    });

    it('limits e-mails per address per hour with the text the panel maps', async () => {
      const user = await newUser(sb, 'ratelimit');
      const c = client(sb);
      let error = null;
      for (let i = 0; i < 40 && !error; i++) ({ error } = await c.auth.resetPasswordForEmail(user.email));
      assert.ok(error, 'the limit is reached');
      assert.match(error.message, /Email rate limit/);
      assert.equal(error.status, 429);
    });

    it('never redirects outside the allowed origins', async () => {
      const user = await newUser(sb, 'redirect');
      await client(sb).auth.resetPasswordForEmail(user.email, { redirectTo: 'https://evil.example/steal' });
      const hop = await follow(await lastLink(sb, user.email, 'recovery'));
      assert.ok(hop.location.startsWith(sb.siteUrl), hop.location);
      const kv = await fetch(`${sb.backendUrl}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent('kv://localhost/en')}`);
      assert.equal(kv.status, 200);
    });

    it('signs in through the simulated social consent page', async () => {
      const c = client(sb);
      const redirectTo = `${sb.siteUrl}/en`;
      const { data, error } = await c.auth.signInWithOAuth({ provider: 'google', options: { redirectTo, skipBrowserRedirect: true } });
      assert.equal(error, null);
      const page = await fetch(data.url).then((r) => r.text());
      const state = page.match(/name="state" value="([^"]+)"/)[1];
      const email = uniqueEmail('social');
      const consent = (form) =>
        follow(`${sb.backendUrl}/auth/v1/authorize/consent`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams(form).toString(),
        });
      const hop = await consent({ state, email, name: 'Ada Social', decision: 'allow' });
      assert.equal(hop.status, 303);
      const got = fragment(hop.location);
      assert.ok(hop.location.startsWith(redirectTo));
      const { data: me } = await c.auth.getUser(got.access_token);
      assert.equal(me.user.app_metadata.provider, 'google');
      assert.equal(me.user.user_metadata.full_name, 'Ada Social');
      assert.match((await consent({ state, email, decision: 'allow' })).body, /expired/, 'a state is used once');

      // An address with a password account is not handed to the simulated provider.
      const owner = await newUser(sb, 'owner');
      const second = await c.auth.signInWithOAuth({ provider: 'facebook', options: { redirectTo, skipBrowserRedirect: true } });
      const state2 = (await fetch(second.data.url).then((r) => r.text())).match(/name="state" value="([^"]+)"/)[1];
      const refused = await consent({ state: state2, email: owner.email, decision: 'allow' });
      assert.equal(fragment(refused.location).error_code, 'identity_already_exists');
    });

    it('completes a PKCE social sign-in by exchanging the code', async () => {
      const c = client(sb, sb.backendKey, {}, { flowType: 'pkce' });
      const redirectTo = 'kv://localhost/index.html';
      const { data } = await c.auth.signInWithOAuth({ provider: 'facebook', options: { redirectTo, skipBrowserRedirect: true } });
      assert.match(data.url, /code_challenge=/);
      const state = (await fetch(data.url).then((r) => r.text())).match(/name="state" value="([^"]+)"/)[1];
      const hop = await follow(`${sb.backendUrl}/auth/v1/authorize/consent`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ state, email: uniqueEmail('pkce'), decision: 'allow' }).toString(),
      });
      const code = new URL(hop.location).searchParams.get('code');
      assert.ok(hop.location.startsWith(redirectTo) && code);
      const exchanged = await c.auth.exchangeCodeForSession(code);
      assert.equal(exchanged.error, null, exchanged.error?.message);
      assert.equal(exchanged.data.user.app_metadata.provider, 'facebook');
      assert.ok((await c.auth.exchangeCodeForSession(code)).error, 'a code is exchanged once');
    });

    it('changes the e-mail address once both the new and the current address confirm', async () => {
      const user = await newUser(sb, 'change');
      const next = uniqueEmail('changed');
      const upd = await user.client.auth.updateUser({ email: next, data: { full_name: 'New Name' } });
      assert.equal(upd.error, null, upd.error?.message);
      assert.equal(upd.data.user.new_email, next);
      assert.equal(upd.data.user.user_metadata.full_name, 'New Name');
      const signIn = (email) => client(sb).auth.signInWithPassword({ email, password: user.password });
      await follow(await lastLink(sb, next, 'email_change'));
      assert.ok((await signIn(next)).error, 'one confirmation is not enough');
      assert.equal((await signIn(user.email)).error, null);
      await follow(await lastLink(sb, user.email, 'email_change'));
      assert.equal((await signIn(next)).error, null);
      assert.ok((await signIn(user.email)).error);
    });

    it('signs out: the session ends and its token no longer reads the user', async () => {
      const user = await newUser(sb, 'logout');
      const token = user.session.access_token;
      assert.equal((await user.client.auth.signOut()).error, null);
      const after = await client(sb).auth.getUser(token);
      assert.ok(after.error, 'user read with a signed-out token fails');
      const refresh = await client(sb).auth.refreshSession({ refresh_token: user.session.refresh_token });
      assert.ok(refresh.error);
    });
  });
}
