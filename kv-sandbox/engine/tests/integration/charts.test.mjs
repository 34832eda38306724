// Chart persistence against a throwaway sandbox: chart states per tab and cell,
// drawings per symbol merged from the changes the terminal sends, the size cap,
// and another user's rows out of reach.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { call, psql, startSandbox, stopSandbox, userToken, uuid } from './sandbox_client.mjs';

const CAP = 262144;
let sb, E, me, other;

const sql = (s) => psql(sb, s);
const q = (s) => `'${String(s).replace(/'/g, "''")}'`;
const doc = (sources, groups = [], extra = {}) => JSON.stringify({ v: 1, sources, groups, ...extra });
const stored = (user, symbol) => {
  const text = sql(`select content from user_symbol_drawings where user_id = ${q(user.id)} and symbol = ${q(symbol)}`);
  return text ? JSON.parse(text) : null;
};
const putState = (user, body) => call(E, 'PUT', '/chart-state', { token: user.token, body });
const putDrawings = (user, symbol, content) => call(E, 'PUT', '/symbol-drawings', { token: user.token, body: { symbol, content } });

before(() => {
  sb = startSandbox();
  E = sb.engineUrl;
  const users = sql(`select u.id from auth.users u join master_accounts m on m.user_id = u.id order by (u.email = ${q(sb.settings.demoEmail)}) desc limit 2`).split('\n');
  [me, other] = users.map((id) => ({ id, token: userToken(sb, id), tab: sql(`insert into user_instrument_tabs (user_id, symbol) values (${q(id)}, 'EURUSD') returning id`).split('\n')[0] }));
});

after(() => stopSandbox(sb));

describe('PUT /chart-state', () => {
  test('upserts one row per tab, cell and kind', async () => {
    for (const content of ['{"panes":1}', '{"panes":2}']) {
      const r = await putState(me, { tab_id: me.tab, cell_index: 3, kind: 'layout', content });
      assert.equal(r.status, 200, r.text);
    }
    await putState(me, { tab_id: me.tab, cell_index: 0, kind: 'layout', content: '{"a":0}' });
    assert.equal(sql(`select string_agg(cell_index || '=' || content, ',' order by cell_index) from user_chart_state where tab_id = ${q(me.tab)}`),
      '0={"a":0},3={"panes":2}');
  });

  test('refuses what it cannot store, naming the field', async () => {
    const good = { tab_id: me.tab, cell_index: 0, kind: 'layout', content: '{}' };
    const cases = [
      [{ cell_index: 9 }, 400, /cell_index/],
      [{ cell_index: -1 }, 400, /cell_index/],
      [{ cell_index: 1.5 }, 400, /cell_index/],
      [{ cell_index: '1' }, 400, /cell_index/],
      [{ kind: 'drawings' }, 400, /kind/],
      [{ tab_id: 'not-a-tab' }, 400, /tab_id/],
      [{ tab_id: undefined }, 400, /tab_id/],
      [{ content: 'not json' }, 400, /content/],
      [{ content: '[1,2]' }, 400, /content/],
      [{ content: undefined }, 400, /content/],
      [{ content: `{"x":"${'a'.repeat(CAP)}"}` }, 413, /262144/],
      [{ tab_id: uuid() }, 404, /TAB_NOT_FOUND/],
    ];
    for (const [over, status, error] of cases) {
      const r = await putState(me, { ...good, ...over });
      assert.equal(r.status, status, `${JSON.stringify(over).slice(0, 80)}: ${r.text}`);
      assert.match(r.json.error, error);
    }
    assert.equal((await call(E, 'PUT', '/chart-state', { body: good })).status, 401);
  });

  test('a text of exactly the cap in UTF-8 bytes is stored, one byte more is not', async () => {
    const fill = (bytes) => `{"x":"${'é'.repeat((bytes - 8) / 2)}"}`; // é is two bytes
    assert.equal(Buffer.byteLength(fill(CAP)), CAP);
    assert.equal((await putState(me, { tab_id: me.tab, cell_index: 8, kind: 'layout', content: fill(CAP) })).status, 200);
    assert.equal((await putState(me, { tab_id: me.tab, cell_index: 8, kind: 'layout', content: fill(CAP + 2) })).status, 413);
  });

  test("another user's tab is unknown and their rows stay as they were", async () => {
    assert.equal((await putState(other, { tab_id: other.tab, cell_index: 0, kind: 'layout', content: '{"theirs":1}' })).status, 200);
    const r = await putState(me, { tab_id: other.tab, cell_index: 0, kind: 'layout', content: '{"mine":1}' });
    assert.equal(r.status, 404);
    assert.equal(sql(`select string_agg(user_id || ':' || content, ',') from user_chart_state where tab_id = ${q(other.tab)}`), `${other.id}:{"theirs":1}`);
  });
});

describe('PUT /symbol-drawings', () => {
  test('merges changes: null entries delete, others replace in place or are appended', async () => {
    const line = (n) => ({ type: 'trend', points: [n] });
    const steps = [
      [doc([['d1', line(1)], ['d2', line(2)]], [['g1', { name: 'a' }]]), [['d1', line(1)], ['d2', line(2)]], [['g1', { name: 'a' }]]],
      // The next save of another cell: d1 moved, d3 new, d2 removed; groups untouched.
      [doc([['d1', line(9)], ['d2', null], ['d3', line(3)]]), [['d1', line(9)], ['d3', line(3)]], [['g1', { name: 'a' }]]],
      [doc(null, [['g1', null]]), [['d1', line(9)], ['d3', line(3)]], []],
      // Removing what is not there (an older save's echo) changes nothing.
      [doc([['zz', null]]), [['d1', line(9)], ['d3', line(3)]], []],
    ];
    for (const [content, sources, groups] of steps) {
      const r = await putDrawings(me, ' eurusd ', content);
      assert.equal(r.status, 200, r.text);
      assert.deepEqual(stored(me, 'EURUSD'), { v: 1, sources, groups, symbol: 'EURUSD' });
    }
  });

  test('refuses documents the terminal could not read back', async () => {
    const cases = [
      ['not json', /JSON object/],
      [JSON.stringify({ v: 2, sources: [], groups: [] }), /version 1/],
      [JSON.stringify({ v: '1', sources: [], groups: [] }), /version 1/],
      [JSON.stringify({ v: 1, sources: {}, groups: [] }), /sources/],
      [JSON.stringify({ v: 1, sources: [] }), /groups/],
      [doc([['d1']]), /pairs/],
      [doc([[7, {}]]), /pairs/],
      [doc([['', {}]]), /id/],
      [doc([['d1', 'text']]), /objects or null/],
      [doc([], [], { symbol: 5 }), /symbol/],
    ];
    for (const [content, error] of cases) {
      const r = await putDrawings(me, 'GBPUSD', content);
      assert.equal(r.status, 400, `${content}: ${r.text}`);
      assert.match(r.json.error, error);
    }
    assert.equal((await putDrawings(me, 'NOPE123', doc([]))).status, 404);
    assert.equal((await putDrawings(me, '  ', doc([]))).status, 400);
    assert.equal(stored(me, 'GBPUSD'), null);
  });

  test('a change that would grow the stored document past the cap is refused and the stored one kept', async () => {
    const big = (id) => [id, { text: 'x'.repeat(CAP / 2) }];
    assert.equal((await putDrawings(me, 'XAUUSD', doc([big('a')]))).status, 200);
    const r = await putDrawings(me, 'XAUUSD', doc([big('b')]));
    assert.equal(r.status, 413);
    assert.deepEqual(stored(me, 'XAUUSD').sources.map(([id]) => id), ['a']);
    assert.equal((await putDrawings(me, 'XAUUSD', doc([['a', null], big('b')]))).status, 200);
    assert.deepEqual(stored(me, 'XAUUSD').sources.map(([id]) => id), ['b']);
  });

  test("each user's drawings are their own", async () => {
    assert.equal((await putDrawings(other, 'EURUSD', doc([['theirs', { t: 1 }]]))).status, 200);
    assert.equal((await putDrawings(me, 'EURUSD', doc([['theirs', null], ['d1', null]]))).status, 200);
    assert.deepEqual(stored(other, 'EURUSD').sources, [['theirs', { t: 1 }]]);
    assert.deepEqual(stored(me, 'EURUSD').sources.map(([id]) => id), ['d3']);
  });

  test('saves sent at once all land', async () => {
    const sends = Array.from({ length: 8 }, (_, i) => putDrawings(me, 'BTCUSD', doc([[`p${i}`, { i }]])));
    for (const r of await Promise.all(sends)) assert.equal(r.status, 200);
    assert.equal(stored(me, 'BTCUSD').sources.length, 8);
  });
});
