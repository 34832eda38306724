// The staff console against its own throwaway sandbox, with the automatic
// first answer shortened to two seconds: its pages and their protection,
// staff sign-in and rights, and the automatic answer arriving live once.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { client, newUser, startSandbox, waitFor } from './harness.mjs';

process.env.KV_SUPPORT_AUTO_ANSWER_SECONDS ??= '2';
const sb = {};
before(() => Object.assign(sb, startSandbox()));
after(() => sb.stop?.());

const staffLogin = () => JSON.parse(readFileSync(path.join(sb.dir, 'staff.json'), 'utf8'));

async function signedInStaff() {
  const { email, password } = staffLogin();
  const c = client(sb);
  const { data, error } = await c.auth.signInWithPassword({ email, password });
  assert.equal(error, null, error?.message);
  return { client: c, session: data.session, id: data.user.id, user: data.user };
}

async function openConversation(u, text) {
  const master = (await u.client.from('master_accounts').select('id').single()).data;
  const conv = (await u.client.from('support_conversations').insert({ master_account_id: master.id }).select('id').single()).data;
  const sent = await u.client.from('support_messages').insert({ conversation_id: conv.id, sender_type: 'user', sender_id: u.id, content: text });
  assert.equal(sent.error, null, sent.error?.message);
  return conv.id;
}

function listen(u, conversationId, sink) {
  u.client.realtime.setAuth(u.session.access_token);
  return new Promise((resolve, reject) => {
    const ch = u.client
      .channel(`support:${conversationId}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'support_messages', filter: `conversation_id=eq.${conversationId}` },
        (p) => sink.push(p.new))
      .subscribe((status, err) => {
        if (status === 'SUBSCRIBED') resolve(ch);
        else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
      });
  });
}

describe('console pages', () => {
  it('serves the support desk with a nonce-only content policy, no framing and no CORS', async () => {
    const res = await fetch(`${sb.backendUrl}/console/support`, { headers: { Origin: sb.backendUrl } });
    assert.equal(res.status, 200);
    const csp = res.headers.get('content-security-policy');
    const nonce = /script-src 'nonce-([0-9a-f]{32})'/.exec(csp)?.[1];
    assert.ok(nonce, csp);
    assert.match(csp, /frame-ancestors 'none'/);
    assert.equal(res.headers.get('x-frame-options'), 'DENY');
    assert.equal(res.headers.get('access-control-allow-origin'), null);
    const html = await res.text();
    // Every script carries the nonce; no secret reaches the page.
    assert.equal((html.match(/<script>/g) ?? []).length, 0);
    for (const secret of [sb.serviceKey, sb.jwtSecret, staffLogin().password]) assert.ok(!html.includes(secret));
    // A fresh nonce for each answer.
    const again = await fetch(`${sb.backendUrl}/console/support`);
    assert.notEqual(again.headers.get('content-security-policy'), csp);
  });

  for (const [what, url, init, status] of [
    ['the console root leads to the first page', '/console', {}, 303],
    ['an unknown page', '/console/nothing', {}, 404],
    ['a page asked for from a foreign origin', '/console/support', { headers: { Origin: 'https://evil.example' } }, 403],
    ['a write to a page', '/console/support', { method: 'POST', body: 'x' }, 405],
  ]) {
    it(`refuses or redirects: ${what}`, async () => {
      const res = await fetch(sb.backendUrl + url, { redirect: 'manual', ...init });
      assert.equal(res.status, status, what);
    });
  }

  it('refuses a foreign Host (DNS rebinding)', async () => {
    // fetch may not set Host; a plain request may.
    const status = await new Promise((resolve, reject) => {
      const u = new URL(`${sb.backendUrl}/console/support`);
      http.get({ host: u.hostname, port: u.port, path: u.pathname, headers: { Host: 'evil.example' } }, (res) => {
        res.resume();
        resolve(res.statusCode);
      }).on('error', reject);
    });
    assert.ok(status >= 400 && status < 500, `status ${status}`);
  });
});

describe('staff rights through the gateway', () => {
  it('a staff token reads every conversation and queue, a user token neither', async () => {
    const staff = await signedInStaff();
    assert.equal(staff.user.app_metadata.role, 'support_staff');
    const u = await newUser(sb, 'console-user');
    const conv = await openConversation(u, 'Is anyone there?');
    const queue = await staff.client.rpc('support_queue', { p_include_closed: false });
    assert.equal(queue.error, null, queue.error?.message);
    assert.ok(queue.data.some((q) => q.id === conv && q.user_email === u.email && q.unread_admin === 1));
    const denied = await u.client.rpc('support_queue', { p_include_closed: false });
    assert.equal(denied.error?.code, '42501');
    // A user cannot make themselves staff through their own metadata.
    await u.client.auth.updateUser({ data: { role: 'support_staff' } });
    const still = await u.client.rpc('support_queue', { p_include_closed: false });
    assert.equal(still.error?.code, '42501');
  });

  it('staff reply and note reach the user live without the note; closing refuses further messages', async () => {
    const staff = await signedInStaff();
    const u = await newUser(sb, 'console-live');
    const conv = await openConversation(u, 'My withdrawal is pending');
    const seen = [];
    const ch = await listen(u, conv, seen);
    try {
      const note = await staff.client.from('support_messages')
        .insert({ conversation_id: conv, sender_type: 'admin', sender_id: staff.id, content: 'check payments', is_internal: true });
      assert.equal(note.error, null, note.error?.message);
      const reply = await staff.client.from('support_messages')
        .insert({ conversation_id: conv, sender_type: 'admin', sender_id: staff.id, content: 'Looking into it' });
      assert.equal(reply.error, null, reply.error?.message);
      await waitFor(() => seen.some((m) => m.content === 'Looking into it'));
      assert.ok(!seen.some((m) => m.is_internal), 'the note was delivered to the user');
      const read = await staff.client.rpc('mark_support_read', { p_conversation_id: conv, p_reader_type: 'admin' });
      assert.equal(read.error, null, read.error?.message);
      assert.equal((await u.client.from('support_conversations').select('unread_admin').eq('id', conv).single()).data.unread_admin, 0);

      const closed = await staff.client.from('support_conversations').update({ status: 'closed' }).eq('id', conv).select('status');
      assert.deepEqual(closed.data, [{ status: 'closed' }]);
      const late = await u.client.from('support_messages').insert({ conversation_id: conv, sender_type: 'user', sender_id: u.id, content: 'hello?' });
      assert.equal(late.error?.code, '42501');
    } finally {
      await u.client.removeChannel(ch);
    }
  });
});

describe('automatic first answer', () => {
  it('arrives live once after the wait, in the user language, and not where staff answered', async () => {
    const u = await newUser(sb, 'console-auto', { country_code: 'fr', country: 'fr', language: 'fr' });
    const seen = [];
    const conv = await openConversation(u, 'Bonjour');
    const ch = await listen(u, conv, seen);
    const staff = await signedInStaff();
    const other = await newUser(sb, 'console-answered');
    const answered = await openConversation(other, 'Hi');
    await staff.client.from('support_messages').insert({ conversation_id: answered, sender_type: 'admin', sender_id: staff.id, content: 'Hi!' });
    try {
      await waitFor(() => seen.some((m) => m.sender_type === 'admin'), 15_000);
      assert.match(seen.find((m) => m.sender_type === 'admin').content, /^Merci/);
      // A conversation opened after that answer gets its own answer only from a
      // later pass, one that looked at the conversations above again.
      const later = await newUser(sb, 'console-later');
      const laterSeen = [];
      const laterConv = await openConversation(later, 'Hello');
      const laterCh = await listen(later, laterConv, laterSeen);
      try {
        await waitFor(() => laterSeen.some((m) => m.sender_type === 'admin'), 15_000);
      } finally {
        await later.client.removeChannel(laterCh);
      }
      const rows = await u.client.from('support_messages').select('sender_type').eq('conversation_id', conv);
      assert.equal(rows.data.filter((m) => m.sender_type === 'admin').length, 1, 'posted more than once');
      const theirs = await other.client.from('support_messages').select('content').eq('conversation_id', answered).eq('sender_type', 'admin');
      assert.deepEqual(theirs.data, [{ content: 'Hi!' }]);
    } finally {
      await u.client.removeChannel(ch);
    }
  });
});
