import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { client, newUser } from './harness.mjs';

export function restSuite(sb) {
  describe('rest', () => {
    it('reads with every filter, order, limit and the one-row forms the terminal uses', async () => {
      const { client: c } = await newUser(sb, 'filters');
      const pick = async (q) => {
        const { data, error } = await q;
        assert.equal(error, null, error?.message);
        return data;
      };
      const all = await pick(c.from('instruments').select('id,symbol,digits,asset_class,description'));
      assert.ok(all.length >= 150);
      const count = (f) => all.filter(f).length;
      const t = () => c.from('instruments').select('symbol,digits,asset_class');
      assert.equal((await pick(t().eq('symbol', 'EURUSD'))).length, 1);
      assert.equal((await pick(t().neq('asset_class', 'forex'))).length, count((i) => i.asset_class !== 'forex'));
      assert.equal((await pick(t().in('symbol', ['EURUSD', 'GBPUSD', 'NOPE']))).length, 2);
      assert.equal((await pick(t().gte('digits', 3).lte('digits', 3))).length, count((i) => i.digits === 3));
      assert.equal((await pick(t().is('description', null))).length, count((i) => i.description === null));
      assert.equal((await pick(t().not('description', 'is', null))).length, count((i) => i.description !== null));
      assert.equal(
        (await pick(t().or('symbol.eq.EURUSD,and(asset_class.eq.forex,digits.eq.3)'))).length,
        count((i) => i.symbol === 'EURUSD' || (i.asset_class === 'forex' && i.digits === 3)),
      );
      const ordered = await pick(t().order('symbol', { ascending: false }).limit(5));
      assert.equal(ordered.length, 5);
      assert.deepEqual(ordered.map((r) => r.symbol), [...ordered.map((r) => r.symbol)].sort().reverse());
      assert.equal((await pick(t().eq('symbol', 'EURUSD').single())).symbol, 'EURUSD');
      assert.equal(await pick(t().eq('symbol', 'NOPE').maybeSingle()), null);
      const none = await t().eq('symbol', 'NOPE').single();
      assert.equal(none.error.code, 'PGRST116');
      const many = await t().eq('asset_class', 'forex').single();
      assert.equal(many.error.code, 'PGRST116');
      // A value full of SQL stays a value.
      assert.deepEqual(await pick(t().eq('symbol', "x'; drop table instruments; --")), []);
    });

    it('reads the master account with no filter as exactly one row', async () => {
      const { client: c, id } = await newUser(sb, 'master');
      const { data, error } = await c.from('master_accounts').select('*').single();
      assert.equal(error, null);
      assert.equal(data.user_id, id);
      const subs = await c.from('sub_accounts').select('id,account_type,leverage').eq('master_account_id', data.id);
      assert.equal(subs.data.length, 1);
      assert.equal(subs.data[0].account_type, 'demo');
    });

    it('runs the history query: an or of two and-groups, ordered nulls last, with a day range', async () => {
      const { client: c } = await newUser(sb, 'history');
      const other = await newUser(sb, 'history-other');
      const service = client(sb, sb.serviceKey);
      const subOf = async (who) => {
        const master = (await who.from('master_accounts').select('id').single()).data;
        return (await who.from('sub_accounts').select('id').eq('master_account_id', master.id)).data[0].id;
      };
      const sub = await subOf(c);
      const otherSub = await subOf(other.client);
      // Positions around 7 March: [name, sub, status, closed_at, close_price, pnl_closed].
      const seeds = [
        ['first second of the day', sub, 'closed', '2026-03-07T00:00:00Z', 1.17, 10],
        ['mid-day', sub, 'closed', '2026-03-07T10:00:00Z', 1.18, -5],
        ['partly closed, last second', sub, 'open', '2026-03-07T23:59:59Z', null, 3],
        ['day before', sub, 'closed', '2026-03-06T23:59:59Z', 1.16, 1],
        ['day after', sub, 'closed', '2026-03-08T00:00:00Z', 1.16, 1],
        ['still open', sub, 'open', null, null, null],
        ['in range but in neither group', sub, 'open', '2026-03-07T12:00:00Z', null, 0],
        ['another user, in range', otherSub, 'closed', '2026-03-07T11:00:00Z', 1.2, 7],
      ];
      const rows = seeds.map(([, sub_account_id, status, closed_at, close_price, pnl_closed]) => ({
        sub_account_id, symbol: 'EURUSD', side: 'buy', status, quantity_lots: 1, original_quantity_lots: 1,
        avg_entry_price: 1.15, closed_at, close_price, pnl_closed,
      }));
      // One insert per row, so each id is known to belong to its seed.
      const nameOf = new Map();
      for (const [i, row] of rows.entries()) {
        const seeded = await service.from('positions').insert(row).select('id').single();
        assert.equal(seeded.error, null, seeded.error?.message);
        nameOf.set(seeded.data.id, seeds[i][0]);
      }

      const history = await c
        .from('positions')
        .select('*')
        .eq('sub_account_id', sub)
        .or('and(status.eq.closed,closed_at.not.is.null,close_price.not.is.null),and(pnl_closed.not.is.null,pnl_closed.neq.0)')
        .gte('closed_at', '2026-03-07T00:00:00')
        .lte('closed_at', '2026-03-07T23:59:59')
        .order('closed_at', { ascending: false, nullsFirst: false })
        .limit(500);
      assert.equal(history.error, null, history.error?.message);
      assert.deepEqual(history.data.map((r) => nameOf.get(r.id)), [
        'partly closed, last second',
        'mid-day',
        'first second of the day',
      ]);
      // Without the sub-account filter the other user's position still stays out.
      const unfiltered = await c.from('positions').select('id').gte('closed_at', '2026-03-07T00:00:00').lte('closed_at', '2026-03-07T23:59:59');
      assert.equal(unfiltered.data.length, 4);
    });

    it('inserts, updates, deletes and embeds watchlist rows with representation', async () => {
      const { client: c } = await newUser(sb, 'watch');
      const list = await c.from('user_watchlists').insert({ name: 'Majors', sort_order: 1 }).select().single();
      assert.equal(list.error, null, list.error?.message);
      const eurusd = (await c.from('instruments').select('id').eq('symbol', 'EURUSD').single()).data;
      const item = await c.from('user_watchlist_items').insert([{ user_watchlist_id: list.data.id, instrument_id: eurusd.id, sort_order: 0 }]).select('id');
      assert.equal(item.error, null, item.error?.message);
      const items = await c.from('user_watchlist_items').select('id,instrument_id,sort_order,instruments(symbol)').eq('user_watchlist_id', list.data.id);
      assert.deepEqual(items.data[0].instruments, { symbol: 'EURUSD' });
      const renamed = await c.from('user_watchlists').update({ name: 'FX' }).eq('id', list.data.id).select('name');
      assert.deepEqual(renamed.data, [{ name: 'FX' }]);
      const gone = await c.from('user_watchlist_items').delete().eq('id', item.data[0].id);
      assert.equal(gone.error, null);
      assert.equal((await c.from('user_watchlist_items').select('id').eq('user_watchlist_id', list.data.id)).data.length, 0);
    });

    it('upserts on the conflict columns the terminal names', async () => {
      const { client: c, id } = await newUser(sb, 'upsert');
      for (const value of [false, true]) {
        const r = await c.from('user_ui_preferences').upsert({ user_id: id, one_click_trading: value }, { onConflict: 'user_id' });
        assert.equal(r.error, null, r.error?.message);
      }
      const prefs = await c.from('user_ui_preferences').select('one_click_trading');
      assert.deepEqual(prefs.data, [{ one_click_trading: true }]);
      const eurusd = (await c.from('instruments').select('id').eq('symbol', 'EURUSD').single()).data;
      for (const color of ['#ff0000', '#00ff00']) {
        const r = await c.from('user_bookmark_colors').upsert({ user_id: id, instrument_id: eurusd.id, bookmark_color: color }, { onConflict: 'user_id,instrument_id' });
        assert.equal(r.error, null, r.error?.message);
      }
      assert.deepEqual((await c.from('user_bookmark_colors').select('bookmark_color')).data, [{ bookmark_color: '#00ff00' }]);
      const master = (await c.from('master_accounts').select('id').single()).data;
      const sub = (await c.from('sub_accounts').select('id').eq('master_account_id', master.id)).data[0];
      for (let n = 0; n < 2; n++) {
        const r = await c.from('user_sub_account_ui_preferences').upsert({ user_id: id, sub_account_id: sub.id }, { onConflict: 'user_id,sub_account_id' });
        assert.equal(r.error, null, r.error?.message);
      }
      assert.equal((await c.from('user_sub_account_ui_preferences').select('*')).data.length, 1);
    });

    it('reports unique and check violations with their PostgreSQL codes', async () => {
      const a = await newUser(sb, 'uname');
      const b = await newUser(sb, 'uname');
      const name = 'u' + Date.now().toString(36);
      assert.equal((await a.client.from('user_public_profiles').update({ username: name }).eq('user_id', a.id)).error, null);
      const dup = await b.client.from('user_public_profiles').update({ username: name }).eq('user_id', b.id);
      assert.equal(dup.error.code, '23505');
      assert.equal(dup.status, 409);
      const bad = await b.client.from('user_public_profiles').update({ username: 'Bad Name!' }).eq('user_id', b.id);
      assert.equal(bad.error.code, '23514');
      assert.match(bad.error.message, /username_format/);
    });

    it('calls the four procedures with named parameters', async () => {
      const { client: c } = await newUser(sb, 'rpc');
      const free = await c.rpc('is_username_available', { p_username: 'free_' + Date.now().toString(36) });
      assert.equal(free.data, true);
      const master = (await c.from('master_accounts').select('id').single()).data;
      const sub = (await c.from('sub_accounts').select('id').eq('master_account_id', master.id)).data[0];
      const totals = await c.rpc('get_sub_account_history_totals_closed', { p_sub_account_id: sub.id, p_from: null, p_to: null });
      assert.equal(totals.error, null, totals.error?.message);
      const row = Array.isArray(totals.data) ? totals.data[0] : totals.data;
      assert.equal(Number(row.total_net), 0);
      const conv = await c.from('support_conversations').insert({ master_account_id: master.id }).select('id').single();
      assert.equal(conv.error, null, conv.error?.message);
      assert.equal((await c.rpc('mark_support_read', { p_conversation_id: conv.data.id, p_reader_type: 'user' })).error, null);
      const board = await c.rpc('query_leaderboard_custom', { p_start: '2026-01-01', p_end: '2026-02-01' });
      assert.equal(board.error, null, board.error?.message);
      assert.ok(Array.isArray(board.data));
      const missing = await c.rpc('no_such_function', {});
      assert.equal(missing.error.code, 'PGRST202');
    });

    it('keeps two users out of each other\'s rows in every direction', async () => {
      const a = await newUser(sb, 'iso-a');
      const b = await newUser(sb, 'iso-b');
      const list = (await a.client.from('user_watchlists').insert({ name: 'Private' }).select().single()).data;
      const aMaster = (await a.client.from('master_accounts').select('id').single()).data;
      for (const table of ['master_accounts', 'sub_accounts', 'user_watchlists', 'user_public_profiles', 'support_conversations', 'positions', 'orders', 'transactions', 'account_ledger', 'price_alerts']) {
        const { data, error } = await b.client.from(table).select('*');
        assert.equal(error, null, `${table}: ${error?.message}`);
        assert.ok(!JSON.stringify(data).includes(a.id), `${table} leaks user A`);
      }
      assert.equal((await b.client.from('sub_accounts').select('id').eq('master_account_id', aMaster.id)).data.length, 0);
      const upd = await b.client.from('user_watchlists').update({ name: 'Hacked' }).eq('id', list.id).select();
      assert.deepEqual(upd.data, []);
      await b.client.from('user_watchlists').delete().eq('id', list.id);
      const still = await a.client.from('user_watchlists').select('name').eq('id', list.id).single();
      assert.equal(still.data.name, 'Private');
      const forged = await b.client.from('user_watchlists').insert({ user_id: a.id, name: 'Planted' });
      assert.equal(forged.error.code, '42501');
      const engineOnly = await a.client.from('positions').insert({ sub_account_id: aMaster.id });
      assert.ok(engineOnly.error, 'users cannot write engine-owned rows');
    });
  });
}
