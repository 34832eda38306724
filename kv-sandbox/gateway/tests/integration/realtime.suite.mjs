import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { client, newUser, waitFor } from './harness.mjs';

function subscribe(c, token, conversationId, sink) {
  c.realtime.setAuth(token);
  return new Promise((resolve, reject) => {
    const channel = c
      .channel(`support:${conversationId}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'support_messages', filter: `conversation_id=eq.${conversationId}` }, (p) => sink.push(p))
      .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'support_conversations', filter: `id=eq.${conversationId}` }, (p) => sink.push(p))
      .subscribe((status, err) => {
        if (status === 'SUBSCRIBED') resolve(channel);
        else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
      });
  });
}

export function realtimeSuite(sb) {
  describe('realtime', () => {
    for (const vsn of ['2.0.0', '1.0.0']) it(`delivers inserts and updates of a conversation to its owner only (vsn ${vsn})`, async () => {
      const a = await newUser(sb, 'rt-a');
      a.client = client(sb, sb.backendKey, { vsn });
      await a.client.auth.setSession(a.session);
      const b = await newUser(sb, 'rt-b');
      const master = (await a.client.from('master_accounts').select('id').single()).data;
      const conv = (await a.client.from('support_conversations').insert({ master_account_id: master.id }).select('id').single()).data;
      const seenA = [];
      const seenB = [];
      const chA = await subscribe(a.client, a.session.access_token, conv.id, seenA);
      // B listens to A's conversation id: row-level security must keep it silent.
      const chB = await subscribe(b.client, b.session.access_token, conv.id, seenB);
      // And to a conversation of its own, whose message after A's shows B's feed has passed them.
      const bMaster = (await b.client.from('master_accounts').select('id').single()).data;
      const own = (await b.client.from('support_conversations').insert({ master_account_id: bMaster.id }).select('id').single()).data;
      const seenOwn = [];
      const chOwn = await subscribe(b.client, b.session.access_token, own.id, seenOwn);
      try {
        const msg = await a.client.from('support_messages').insert({ conversation_id: conv.id, sender_type: 'user', sender_id: a.id, content: 'hello' }).select('id').single();
        assert.equal(msg.error, null, msg.error?.message);
        await waitFor(() => seenA.some((p) => p.eventType === 'INSERT'));
        const insert = seenA.find((p) => p.eventType === 'INSERT');
        assert.equal(insert.new.id, msg.data.id);
        assert.equal(insert.new.content, 'hello');
        await a.client.rpc('mark_support_read', { p_conversation_id: conv.id, p_reader_type: 'user' });
        await a.client.from('support_messages').insert({ conversation_id: conv.id, sender_type: 'user', sender_id: a.id, content: 'again' });
        await waitFor(() => seenA.some((p) => p.eventType === 'UPDATE'));
        assert.equal(seenA.find((p) => p.eventType === 'UPDATE').new.id, conv.id);
        // Changes go out in commit order: once B has its own later message, A's are behind it.
        const mine = await b.client.from('support_messages').insert({ conversation_id: own.id, sender_type: 'user', sender_id: b.id, content: 'mine' }).select('id').single();
        assert.equal(mine.error, null, mine.error?.message);
        await waitFor(() => seenOwn.some((p) => p.eventType === 'INSERT' && p.new.id === mine.data.id));
        assert.deepEqual(seenB, [], 'another user receives nothing');
      } finally {
        await a.client.removeChannel(chA);
        await b.client.removeChannel(chB);
        await b.client.removeChannel(chOwn);
        a.client.realtime.disconnect();
        b.client.realtime.disconnect();
      }
    });


    it('refuses a join with a filter on an unknown column', async () => {
      const a = await newUser(sb, 'rt-bad');
      a.client.realtime.setAuth(a.session.access_token);
      const status = await new Promise((resolve) => {
        a.client
          .channel('support:x')
          .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'support_messages', filter: 'secret=eq.1' }, () => {})
          .subscribe((s) => { if (s !== 'SUBSCRIBED') resolve(s); else resolve('SUBSCRIBED'); });
      });
      assert.equal(status, 'CHANNEL_ERROR');
      a.client.realtime.disconnect();
    });
  });
}
