// Copy trading against a throwaway sandbox, on an engine of its own with the bots off:
// publishing a strategy, starting a copy, every provider action mirrored onto the
// follower, pause / resume / stop, refusals with their codes, a mirror refused for
// margin announced on the stream, the statistics endpoints, a restart that never
// mirrors an action twice, and mirrors lost to a crash caught up at the next start.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  call, freePort, openStream, psql, startEngine, startSandbox, stopSandbox, userToken, uuid, waitHealthy,
} from './sandbox_client.mjs';

const WAIT = 20000;
let sb, E, engine, port, provider, follower, btc;

function makeUser(tag, balance, kyc) {
  const id = uuid();
  psql(sb, `insert into auth.users (id, instance_id, aud, role, email, encrypted_password, email_confirmed_at,
    raw_app_meta_data, raw_user_meta_data, created_at) values ('${id}', '00000000-0000-0000-0000-000000000000',
    'authenticated', 'authenticated', '${tag}-${id.slice(0, 8)}@copy.test', 'x', now(), '{}', '{}', now())`);
  const master = psql(sb, `select id from master_accounts where user_id = '${id}'`);
  psql(sb, `update master_accounts set kyc_status = '${kyc}' where id = '${master}'`);
  const sub = psql(sb, `insert into sub_accounts (master_account_id, account_type, balance, leverage)
    values ('${master}', 'real', ${balance}, 100) returning id`).split('\n')[0];
  const demo = psql(sb, `select id from sub_accounts where master_account_id = '${master}' and account_type = 'demo' limit 1`);
  return { id, master, sub, demo, token: userToken(sb, id) };
}

const order = (sub, over = {}) => ({
  sub_account_id: sub, instrument_id: btc, symbol: 'BTCUSD', side: 'buy', order_type: 'market', time_in_force: 'fok',
  quantity_lots: 0.1, price: null, stop_limit_price: null, stop_loss: null, take_profit: null, reduce_only: false,
  hedge: false, comment: '', ...over,
});
const openOf = (sub) => psql(sb, `select id, quantity_lots from positions where sub_account_id = '${sub}' and status = 'open'
  order by opened_at`).split('\n').filter(Boolean).map((l) => { const [id, lots] = l.split('|'); return { id, lots: Number(lots) }; });
const startBody = (over = {}) => ({
  provider_sub_account_id: provider.sub, follower_sub_account_id: follower.sub, allocation_pct: 0.5,
  copy_mode: 'copy_only_new_trades', risk_multiplier: 1, copy_sl_tp: true, max_drawdown_pct: null, ...over,
});

// A frame received since `from` (an index into the stream's frames), waiting for it if needed.
async function seen(s, pred, from) {
  const until = Date.now() + WAIT;
  while (Date.now() < until) {
    if (s.frames.slice(from).some(pred)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no matching frame in time');
}

async function launch() {
  engine = startEngine(sb, port, { KV_ENGINE_BOTS: 'off' });
  await waitHealthy(E);
}

before(async () => {
  sb = startSandbox();
  port = freePort(sb);
  E = `http://127.0.0.1:${port}`;
  btc = psql(sb, `select id from instruments where symbol = 'BTCUSD'`);
  provider = makeUser('provider', 10000, 'approved');
  follower = makeUser('follower', 10000, 'pending');
  await launch();
});

after(() => {
  engine?.kill('SIGTERM');
  stopSandbox(sb);
});

describe('publishing a strategy', () => {
  test('copy settings: refusals by rule, then the provider is published', async () => {
    const cases = [
      ['identity not verified', follower, follower.sub, { is_copy_provider: true }, 'PROVIDER_KYC_REQUIRED'],
      ['demo sub-account', provider, provider.demo, { is_copy_provider: true }, 'FOLLOWER_INVALID_ACCOUNT_TYPE'],
      ['fee above 50%', provider, provider.sub, { copy_default_fee_rate: 51 }, 'INVALID_FEE_RATE'],
      ['someone else\'s account', follower, provider.sub, { is_copy_provider: true }, 'SUB_ACCOUNT_NOT_FOUND'],
    ];
    for (const [what, who, sub, body, code] of cases) {
      const r = await call(E, 'POST', `/sub-accounts/${sub}/copy-settings`, { token: who.token, body });
      assert.equal(r.json?.error, code, `${what}: ${r.text}`);
    }
    const seven = await call(E, 'POST', `/sub-accounts/${provider.sub}/copy-settings`, {
      token: provider.token, body: { copy_title: 'one two three four five six seven' } });
    assert.equal(seven.status, 400, seven.text);

    const ok = await call(E, 'POST', `/sub-accounts/${provider.sub}/copy-settings`, { token: provider.token, body: {
      is_copy_provider: true, copy_title: 'Bitcoin Test Desk', copy_description: 'Integration', copy_default_fee_rate: 20,
      copy_max_followers: 10.9, copy_min_equity: 100, copy_visibility: 'public' } });
    assert.equal(ok.status, 200, ok.text);
    assert.equal(psql(sb, `select is_copy_provider, copy_max_followers, copy_title from sub_accounts where id = '${provider.sub}'`),
      't|10|Bitcoin Test Desk');
  });
});

describe('copying', () => {
  let rel, stream;

  test('start refusals carry the copy codes', async () => {
    const cases = [
      ['itself', startBody({ provider_sub_account_id: follower.sub }), 'SAME_SUB_ACCOUNT'],
      ['demo provider', startBody({ provider_sub_account_id: provider.demo }), 'PROVIDER_NOT_REAL'],
      ['not a provider', startBody({ provider_sub_account_id: follower.sub, follower_sub_account_id: follower.demo }),
        'PROVIDER_NOT_COPY_ENABLED'],
      ['someone else\'s follower', startBody({ follower_sub_account_id: provider.demo }), 'FOLLOWER_NOT_FOUND'],
      ['allocation above 100%', startBody({ allocation_pct: 1.5 }), 'BAD_REQUEST'],
      ['unknown provider', startBody({ provider_sub_account_id: uuid() }), 'PROVIDER_NOT_FOUND'],
    ];
    for (const [what, body, code] of cases) {
      const r = await call(E, 'POST', '/copy/relationships', { token: follower.token, body });
      assert.equal(String(r.json?.error).split(':')[0], code, `${what}: ${r.text}`);
    }
  });

  test('start, then the provider opens, reduces, changes stops and closes: the follower follows', async () => {
    stream = openStream(E);
    await stream.opened;
    stream.send({ type: 'hello', token: follower.token, sub_account_id: follower.sub, client: 'web', version: '1.0' });
    await stream.next((m) => m.type === 'ready', WAIT);

    const started = await call(E, 'POST', '/copy/relationships', { token: follower.token, body: startBody() });
    assert.equal(started.status, 200, started.text);
    assert.equal(started.json.mode, 'created');
    rel = started.json.relationship;
    assert.equal(rel.status, 'active');
    await stream.next((m) => m.type === 'copy_relationship_changed', WAIT, { fromStart: true });
    const dup = await call(E, 'POST', '/copy/relationships', { token: follower.token, body: startBody() });
    assert.equal(dup.json?.error, 'DUPLICATE_RELATIONSHIP', dup.text);
    const lookup = await call(E, 'GET',
      `/copy/relationships/lookup?provider_sub_account_id=${provider.sub}&follower_sub_account_id=${follower.sub}`,
      { token: follower.token });
    assert.equal(lookup.json.relationship.id, rel.id);

    // Same capital, half allocated: half the volume.
    const mark = stream.frames.length;
    const opened = await call(E, 'POST', '/orders', { token: provider.token, key: uuid(), body: order(provider.sub) });
    assert.equal(opened.status, 200, opened.text);
    const ppos = opened.json.position.id;
    let mirrored = openOf(follower.sub);
    assert.equal(mirrored.length, 1, 'mirrored in the same request');
    // 0.1 x (10,000 x 50 % / 10,000) x 1, on the lot grid.
    assert.equal(mirrored[0].lots, 0.05);
    await seen(stream, (m) => m.type === 'positions_update' && m.is_full_snapshot === true, mark);

    // The provider closes 60 % of its volume: the follower closes 60 % of its 0.05, 0.03.
    const reduced = await call(E, 'POST', `/positions/${ppos}/reduce`, { token: provider.token, key: uuid(),
      body: { quantity_lots: 0.06 } });
    assert.equal(reduced.status, 200, reduced.text);
    mirrored = openOf(follower.sub);
    assert.equal(mirrored.length, 1);
    assert.equal(mirrored[0].lots, 0.02);

    const bid = (await call(E, 'GET', '/v1/market/quotes?symbols=BTCUSD')).json.quotes[0].bid;
    const sl = Math.round(bid * 0.7 * 100) / 100;
    const modified = await call(E, 'POST', `/positions/${ppos}/modify`, { token: provider.token,
      body: { stop_loss: sl, take_profit: null } });
    assert.equal(modified.status, 200, modified.text);
    assert.equal(Number(psql(sb, `select stop_loss from positions where id = '${mirrored[0].id}'`)), sl);

    const closed = await call(E, 'POST', `/positions/${ppos}/close`, { token: provider.token, key: uuid(), body: {} });
    assert.equal(closed.status, 200, closed.text);
    assert.equal(openOf(follower.sub).length, 0);
    assert.equal(psql(sb, `select count(*) from kv_engine.copy_mirrors where relationship_id = '${rel.id}'`), '4');
  });

  test('paused copies open nothing; resumed ones do again', async () => {
    const paused = await call(E, 'POST', `/copy/relationships/${rel.id}/pause`, { token: follower.token, body: {} });
    assert.equal(paused.status, 200, paused.text);
    assert.equal(paused.json.relationship.is_enabled, false);
    await call(E, 'POST', '/orders', { token: provider.token, key: uuid(), body: order(provider.sub) });
    assert.equal(openOf(follower.sub).length, 0);
    const resumed = await call(E, 'POST', `/copy/relationships/${rel.id}/resume`, { token: follower.token, body: {} });
    assert.equal(resumed.json.relationship.status, 'active');
    await call(E, 'POST', '/orders', { token: provider.token, key: uuid(), body: order(provider.sub) });
    assert.equal(openOf(follower.sub).length, 1);
  });

  test('a mirror the follower cannot afford is refused and announced once', async () => {
    const patched = await call(E, 'PATCH', `/copy/relationships/${rel.id}`, { token: follower.token,
      body: { ...startBody(), sizing_mode: 'fixed', fixed_lots: 90 } });
    assert.equal(patched.status, 200, patched.text);
    await call(E, 'POST', '/orders', { token: provider.token, key: uuid(), body: order(provider.sub, { side: 'sell' }) });
    const rejected = await stream.next((m) => m.type === 'copy_open_rejected', WAIT, { fromStart: true });
    assert.equal(rejected.reason, 'INSUFFICIENT_MARGIN');
    assert.equal(rejected.relationship_id, rel.id);
    assert.equal(rejected.side, 'sell');
    assert.equal(openOf(follower.sub).length, 1);
    await call(E, 'PATCH', `/copy/relationships/${rel.id}`, { token: follower.token, body: startBody() });
  });

  test('a sub-account in a live copy is not closed', async () => {
    const r = await call(E, 'POST', `/sub-accounts/${follower.sub}/close`, { token: follower.token, body: {} });
    assert.equal(r.json?.error, 'SUB_HAS_LIVE_COPY_RELATIONSHIPS', r.text);
  });

  test('statistics, profile, overview and provider figures come from the real trades', async () => {
    const profile = await call(E, 'GET', `/leaders/${provider.id}/profile`, { token: follower.token });
    assert.equal(profile.status, 200, profile.text);
    assert.equal(profile.json.has_copy_enabled, true);
    assert.equal(profile.json.strategies.length, 1);
    assert.ok(profile.json.total_trades >= 1);
    const stats = await call(E, 'GET', `/leaders/${provider.id}/strategies/${provider.sub}/statistics?period=1M`,
      { token: follower.token });
    assert.equal(stats.status, 200, stats.text);
    assert.equal(stats.json.period_key, '1M');
    assert.ok(stats.json.total_trades >= 1 && stats.json.open_positions.length >= 1);
    const series = await call(E, 'GET', `/leaders/${provider.id}/strategies/${provider.sub}/timeseries?days=90`,
      { token: follower.token });
    assert.equal(series.json.series.length, 90);
    const overview = await call(E, 'GET', `/social/overview?sub_account_id=${follower.sub}`, { token: follower.token });
    assert.equal(overview.json.tabs.copying_cards.length, 1);
    assert.deepEqual(overview.json.active_copy_follower_sub_ids, [follower.sub]);
    const figures = await call(E, 'GET', `/sub-accounts/${provider.sub}/copy-provider-stats`, { token: provider.token });
    assert.equal(figures.json.followersCurrent, 1);
    assert.ok(figures.json.copiedBalanceTotal > 0);
    const earnings = await call(E, 'GET', `/sub-accounts/${provider.sub}/copy-earnings`, { token: provider.token });
    assert.equal(earnings.json.kyc_status, 'approved');
    const aum = await call(E, 'GET', `/sub-accounts/${provider.sub}/copy-aum-history?days=90`, { token: provider.token });
    assert.ok(Array.isArray(aum.json), aum.text);
    const other = await call(E, 'GET', `/sub-accounts/${provider.sub}/copy-provider-stats`, { token: follower.token });
    assert.equal(other.status, 404);

    const followed = await call(E, 'POST', `/leaders/${provider.id}/follow`, { token: follower.token, body: {} });
    assert.equal(followed.status, 200, followed.text);
    const again = await call(E, 'GET', `/leaders/${provider.id}/profile`, { token: follower.token });
    assert.equal(again.json.is_following, true);
    assert.equal(again.json.followers_count, 1);
  });

  test('a restart never mirrors an action twice', async () => {
    const opened = await call(E, 'POST', '/orders', { token: provider.token, key: uuid(), body: order(provider.sub) });
    const ppos = opened.json.position.id;
    const key = `open:${ppos}`;
    assert.equal(psql(sb, `select count(*) from kv_engine.copy_mirrors where action_key = '${key}'`), '1');
    // The database itself refuses a second mirror of the same action.
    assert.throws(() => psql(sb, `insert into kv_engine.copy_mirrors (relationship_id, action_key, provider_position_id)
      values ('${rel.id}', '${key}', '${ppos}')`));
    const before = openOf(follower.sub).length;
    engine.kill('SIGKILL');
    await new Promise((r) => engine.once('exit', r));
    await launch();
    // The restarted engine knows the link: closing the provider's position closes the mirror, once.
    const closed = await call(E, 'POST', `/positions/${ppos}/close`, { token: provider.token, key: uuid(), body: {} });
    assert.equal(closed.status, 200, closed.text);
    assert.equal(openOf(follower.sub).length, before - 1);
    assert.equal(psql(sb, `select count(*) from positions p join kv_engine.copy_mirrors m on m.follower_position_id = p.id
      where m.action_key = '${key}'`), '1');
  });

  test('mirrors lost to a crash after the provider\'s write are caught up at the next start, once', async () => {
    // The crash window: the provider's change is stored, its followers' mirrors are not.
    const loseMirrors = (on) => psql(sb, on
      ? `create function kv_engine.test_lose_mirror() returns trigger language plpgsql
           as $$ begin raise exception 'engine gone before the mirror'; end $$;
         create trigger test_lose_mirror before insert on kv_engine.copy_mirrors
           for each row execute function kv_engine.test_lose_mirror()`
      : `drop function kv_engine.test_lose_mirror() cascade`);
    const restart = async () => {
      engine.kill('SIGKILL');
      await new Promise((r) => engine.once('exit', r));
      await launch();
    };
    const mirrorsOf = (ppos) => psql(sb, `select action_key || '|' || outcome from kv_engine.copy_mirrors
      where relationship_id = '${rel.id}' and provider_position_id = '${ppos}' order by created_at`).split('\n').filter(Boolean);
    const openIds = () => openOf(follower.sub).map((p) => p.id);

    // Opened while the copy was paused: never the copy's, not even after a restart.
    await call(E, 'POST', `/copy/relationships/${rel.id}/pause`, { token: follower.token, body: {} });
    const duringPause = (await call(E, 'POST', '/orders', { token: provider.token, key: uuid(), body: order(provider.sub) }))
      .json.position.id;
    await call(E, 'POST', `/copy/relationships/${rel.id}/resume`, { token: follower.token, body: {} });

    const before = openIds();
    loseMirrors(true);
    const opened = await call(E, 'POST', '/orders', { token: provider.token, key: uuid(), body: order(provider.sub) });
    loseMirrors(false);
    assert.equal(opened.status, 200, opened.text);
    const ppos = opened.json.position.id;
    assert.deepEqual(openIds(), before, 'the mirror was lost');
    await restart();
    const caught = openIds().filter((id) => !before.includes(id));
    assert.equal(caught.length, 1, 'the open is caught up');
    assert.deepEqual(mirrorsOf(ppos), [`open:${ppos}|done`]);
    assert.equal(psql(sb, `select follower_position_id from kv_engine.copy_mirrors
      where relationship_id = '${rel.id}' and action_key = 'open:${ppos}'`), caught[0]);
    assert.deepEqual(mirrorsOf(duringPause), []);

    loseMirrors(true);
    const closed = await call(E, 'POST', `/positions/${ppos}/close`, { token: provider.token, key: uuid(), body: {} });
    loseMirrors(false);
    assert.equal(closed.status, 200, closed.text);
    assert.ok(openIds().includes(caught[0]), 'the close was lost');
    await restart();
    assert.ok(!openIds().includes(caught[0]), 'the close is caught up');
    assert.deepEqual(mirrorsOf(ppos), [`open:${ppos}|done`, `close:${ppos}|done`]);

    // Nothing left to catch up: another start changes nothing.
    const settled = openIds();
    await restart();
    assert.deepEqual(openIds(), settled);
    assert.deepEqual(mirrorsOf(ppos), [`open:${ppos}|done`, `close:${ppos}|done`]);
    assert.deepEqual(mirrorsOf(duringPause), []);
  });

  test('stop closes the copy\'s positions and reports failures; starting again revives it', async () => {
    stream?.close();
    const stopped = await call(E, 'POST', `/copy/relationships/${rel.id}/stop`, { token: follower.token,
      body: { close_open_positions: true } });
    assert.equal(stopped.status, 200, stopped.text);
    assert.equal(stopped.json.failed_positions, 0);
    assert.equal(openOf(follower.sub).length, 0);
    assert.equal(psql(sb, `select status from kv_engine.copy_relationships where id = '${rel.id}'`), 'stopped');
    const revived = await call(E, 'POST', '/copy/relationships', { token: follower.token, body: startBody() });
    assert.equal(revived.json.mode, 'reused', revived.text);
    assert.equal(revived.json.relationship.id, rel.id);
    const off = await call(E, 'POST', `/sub-accounts/${provider.sub}/copy-settings`, { token: provider.token,
      body: { is_copy_provider: false } });
    assert.equal(off.json?.error, 'PROVIDER_HAS_ACTIVE_FOLLOWERS', off.text);
    const disconnected = await call(E, 'POST', `/sub-accounts/${provider.sub}/copy-disconnect`, { token: provider.token, body: {} });
    assert.equal(disconnected.json.affected, 1);
    const overview = await call(E, 'GET', '/social/overview', { token: follower.token });
    assert.equal(overview.json.pending_disconnects[0].relationship_id, rel.id);
    const kept = await call(E, 'POST', `/copy/relationships/${rel.id}/disconnect-decision`, { token: follower.token,
      body: { decision: 'keep' } });
    assert.equal(kept.status, 200, kept.text);
    const after = await call(E, 'GET', '/social/overview', { token: follower.token });
    assert.equal(after.json.pending_disconnects.length, 0);
  });
});

describe('sizing', () => {
  test('mirrored volumes are exactly what the sizing rule gives', async () => {
    const lead = makeUser('sizer', 10000, 'approved');
    const published = await call(E, 'POST', `/sub-accounts/${lead.sub}/copy-settings`, { token: lead.token,
      body: { is_copy_provider: true, copy_title: 'Sizing Desk', copy_visibility: 'public' } });
    assert.equal(published.status, 200, published.text);
    // provider lots, follower capital, allocation, multiplier or fixed lots -> follower lots
    const cases = [
      ['same capital, a quarter allocated', 0.2, 10000, { allocation_pct: 0.25 }, 0.05],
      ['double capital, risk x 1.5', 0.1, 20000, { allocation_pct: 0.52, risk_multiplier: 1.5 }, 0.15],
      ['rounded down to the lot step', 0.1, 10000, { allocation_pct: 0.33 }, 0.03],
      ['below the minimum lot opens the minimum', 0.01, 1000, { allocation_pct: 0.1 }, 0.01],
      ['fixed lots times the multiplier', 0.5, 10000, { sizing_mode: 'fixed', fixed_lots: 0.04, risk_multiplier: 2 }, 0.08],
    ];
    for (const [what, lots, capital, params, expected] of cases) {
      const copier = makeUser('sized', capital, 'pending');
      const started = await call(E, 'POST', '/copy/relationships', { token: copier.token,
        body: startBody({ provider_sub_account_id: lead.sub, follower_sub_account_id: copier.sub, ...params }) });
      assert.equal(started.status, 200, `${what}: ${started.text}`);
      const opened = await call(E, 'POST', '/orders', { token: lead.token, key: uuid(),
        body: order(lead.sub, { quantity_lots: lots }) });
      assert.equal(opened.status, 200, opened.text);
      assert.deepEqual(openOf(copier.sub).map((p) => p.lots), [expected], what);
      const closed = await call(E, 'POST', `/positions/${opened.json.position.id}/close`, { token: lead.token, key: uuid(), body: {} });
      assert.equal(closed.status, 200, closed.text);
      const stopped = await call(E, 'POST', `/copy/relationships/${started.json.relationship.id}/stop`,
        { token: copier.token, body: { close_open_positions: true } });
      assert.equal(stopped.status, 200, stopped.text);
    }
  });
});

describe('the copier limit', () => {
  test('starts arriving together never take more places than the provider offers', async () => {
    const full = makeUser('popular', 10000, 'approved');
    const published = await call(E, 'POST', `/sub-accounts/${full.sub}/copy-settings`, { token: full.token,
      body: { is_copy_provider: true, copy_title: 'Two Seats', copy_max_followers: 3, copy_visibility: 'public' } });
    assert.equal(published.status, 200, published.text);
    const first = makeUser('early', 10000, 'pending');
    const early = await call(E, 'POST', '/copy/relationships', { token: first.token,
      body: startBody({ provider_sub_account_id: full.sub, follower_sub_account_id: first.sub }) });
    assert.equal(early.status, 200, early.text);
    // Two places left, six starts at once.
    const crowd = Array.from({ length: 6 }, () => makeUser('crowd', 10000, 'pending'));
    const answers = await Promise.all(crowd.map((u) => call(E, 'POST', '/copy/relationships', { token: u.token,
      body: startBody({ provider_sub_account_id: full.sub, follower_sub_account_id: u.sub }) })));
    const codes = answers.map((a) => (a.status === 200 ? 'ok' : a.json?.error)).sort();
    assert.deepEqual(codes, ['PROVIDER_MAX_FOLLOWERS_REACHED', 'PROVIDER_MAX_FOLLOWERS_REACHED',
      'PROVIDER_MAX_FOLLOWERS_REACHED', 'PROVIDER_MAX_FOLLOWERS_REACHED', 'ok', 'ok']);
    assert.equal(psql(sb, `select copy_followers_count from sub_accounts where id = '${full.sub}'`), '3');
    assert.equal(psql(sb, `select count(*) from kv_engine.copy_relationships
      where provider_sub_account_id = '${full.sub}' and status = 'active'`), '3');
    // A place given back is counted back.
    await call(E, 'POST', `/copy/relationships/${early.json.relationship.id}/stop`, { token: first.token,
      body: { close_open_positions: true } });
    assert.equal(psql(sb, `select copy_followers_count from sub_accounts where id = '${full.sub}'`), '2');
  });
});

describe('money of a copy', () => {
  // The market is random, so each mirrored trade's result is set in the database once it has
  // closed: fees read the stored results.
  let earner, payer, rel;
  const balance = (sub) => Number(psql(sb, `select balance from sub_accounts where id = '${sub}'`));
  const moved = (sub, from) => Math.round((balance(sub) - from) * 100) / 100;
  const charges = () => psql(sb, `select gross::float8 || '|' || broker_cut::float8 || '|' || net::float8 || '|' ||
      hwm_before::float8 || '|' || hwm_after::float8 from kv_engine.copy_fee_charges
      where relationship_id = '${rel}' order by created_at`).split('\n').filter(Boolean);
  const feeRows = () => psql(sb, `select type || ' ' || amount::float8 from account_ledger
      where sub_account_id in ('${earner.sub}', '${payer.sub}') and type like 'copy_fee%' order by created_at, type`)
    .split('\n').filter(Boolean);
  const restart = async (between = () => {}) => {
    engine.kill('SIGKILL');
    await new Promise((r) => engine.once('exit', r));
    between();
    await launch();
  };
  const settle = () => new Promise((r) => setTimeout(r, 2500));  // a few of the engine's checks
  async function until(what, check) {
    const end = Date.now() + WAIT;
    while (!check()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  // The provider opens and closes 0.1 lot; the follower's mirror closed with `result`.
  async function mirroredTrade(result) {
    const opened = await call(E, 'POST', '/orders', { token: earner.token, key: uuid(), body: order(earner.sub) });
    assert.equal(opened.status, 200, opened.text);
    const ppos = opened.json.position.id;
    const closed = await call(E, 'POST', `/positions/${ppos}/close`, { token: earner.token, key: uuid(), body: {} });
    assert.equal(closed.status, 200, closed.text);
    const mirror = psql(sb, `select m.follower_position_id from kv_engine.copy_mirrors m join positions p
      on p.id = m.follower_position_id where m.relationship_id = '${rel}' and m.action_key = 'open:${ppos}'
      and p.status = 'closed'`);
    assert.ok(mirror, 'the mirror opened and closed');
    psql(sb, `update positions set pnl_closed = ${result} where id = '${mirror}'`);
  }

  before(async () => {
    earner = makeUser('earner', 10000, 'approved');
    payer = makeUser('payer', 10000, 'pending');
    const published = await call(E, 'POST', `/sub-accounts/${earner.sub}/copy-settings`, { token: earner.token,
      body: { is_copy_provider: true, copy_title: 'Fee Desk', copy_default_fee_rate: 20, copy_visibility: 'public' } });
    assert.equal(published.status, 200, published.text);
    const started = await call(E, 'POST', '/copy/relationships', { token: payer.token,
      body: startBody({ provider_sub_account_id: earner.sub, follower_sub_account_id: payer.sub, allocation_pct: 1 }) });
    assert.equal(started.status, 200, started.text);
    rel = started.json.relationship.id;
  });

  test('stopping charges the fee on the profit once: follower, provider, broker, ledger', async () => {
    await mirroredTrade(1000);
    const [f0, p0] = [balance(payer.sub), balance(earner.sub)];
    const stopped = await call(E, 'POST', `/copy/relationships/${rel}/stop`, { token: payer.token,
      body: { close_open_positions: true } });
    assert.equal(stopped.status, 200, stopped.text);
    // 20 % of 1,000; the broker keeps a fifth of it.
    assert.deepEqual(charges(), ['200|40|160|0|1000']);
    assert.deepEqual([moved(payer.sub, f0), moved(earner.sub, p0)], [-200, 160]);
    assert.deepEqual(feeRows(), ['copy_fee_earned 160', 'copy_fee_paid -200']);

    // A second stop and a restart charge nothing more.
    const again = await call(E, 'POST', `/copy/relationships/${rel}/stop`, { token: payer.token,
      body: { close_open_positions: true } });
    assert.equal(again.status, 200, again.text);
    await restart();
    await settle();
    assert.equal(charges().length, 1);
    assert.deepEqual([moved(payer.sub, f0), moved(earner.sub, p0)], [-200, 160]);
  });

  test('the end of a month charges the profit above the high-water mark once', async () => {
    const revived = await call(E, 'POST', '/copy/relationships', { token: payer.token,
      body: startBody({ provider_sub_account_id: earner.sub, follower_sub_account_id: payer.sub, allocation_pct: 1 }) });
    assert.equal(revived.json?.mode, 'reused', revived.text);
    await mirroredTrade(500);
    const [f0, p0] = [balance(payer.sub), balance(earner.sub)];
    // The copy's period started last month.
    await restart(() => psql(sb, `update kv_engine.copy_relationships
      set fee_period_start = date_trunc('month', now()) - interval '1 day' where id = '${rel}'`));
    await until('the month\'s fee', () => charges().length === 2);
    // 1,500 of profit so far, 1,000 charged before: 20 % of 500.
    assert.equal(charges()[1], '100|20|80|1000|1500');
    assert.equal(psql(sb, `select period_end = date_trunc('month', now() at time zone 'UTC') at time zone 'UTC' from kv_engine.copy_fee_charges
      where relationship_id = '${rel}' order by created_at desc limit 1`), 't');
    await restart();
    await settle();
    assert.equal(charges().length, 2);
    assert.deepEqual([moved(payer.sub, f0), moved(earner.sub, p0)], [-100, 80]);
    assert.equal(psql(sb, `select status from kv_engine.copy_relationships where id = '${rel}'`), 'active');
  });

  test('a disconnect nobody decides ends after its grace, charging the part-period fee once', async () => {
    await mirroredTrade(250);
    const [f0, p0] = [balance(payer.sub), balance(earner.sub)];
    const disconnected = await call(E, 'POST', `/sub-accounts/${earner.sub}/copy-disconnect`, { token: earner.token, body: {} });
    assert.equal(disconnected.json?.affected, 1, disconnected.text);
    await restart(() => psql(sb, `update kv_engine.copy_relationships
      set disconnect_grace_until = now() - interval '1 minute' where id = '${rel}'`));
    await until('the end of the grace', () =>
      psql(sb, `select status from kv_engine.copy_relationships where id = '${rel}'`) === 'stopped');
    assert.equal(psql(sb, `select disconnect_grace_until is null from kv_engine.copy_relationships where id = '${rel}'`), 't');
    await until('the part-period fee', () => charges().length === 3);
    assert.equal(charges()[2], '50|10|40|1500|1750');
    await restart();
    await settle();
    assert.equal(charges().length, 3);
    assert.deepEqual([moved(payer.sub, f0), moved(earner.sub, p0)], [-50, 40]);
  });

  test('the drawdown breaker: money taken out is no drawdown, a loss past the limit closes and pauses', async () => {
    const guarded = makeUser('guarded', 10000, 'pending');
    const started = await call(E, 'POST', '/copy/relationships', { token: guarded.token, body: startBody({
      provider_sub_account_id: earner.sub, follower_sub_account_id: guarded.sub, max_drawdown_pct: 10 }) });
    assert.equal(started.status, 200, started.text);
    const id = started.json.relationship.id;
    const opened = await call(E, 'POST', '/orders', { token: earner.token, key: uuid(), body: order(earner.sub) });
    assert.equal(opened.status, 200, opened.text);
    assert.equal(openOf(guarded.sub).length, 1);
    const state = () => psql(sb, `select status from kv_engine.copy_relationships where id = '${id}'`);

    // A third of the money moved to the wallet: the copy goes on.
    const out = await call(E, 'POST', '/master-sub-transfers', { token: guarded.token, body: {
      direction: 'sub_to_master', sub_account_id: guarded.sub, amount: 3000, currency: 'USD', comment: 'to the wallet' } });
    assert.equal(out.status, 200, out.text);
    await settle();
    assert.equal(state(), 'active');
    assert.equal(openOf(guarded.sub).length, 1);

    // Equity now a third below the copy's peak, as after a loss.
    await restart(() => psql(sb, `update kv_engine.copy_relationships set peak_copy_equity = 10500 where id = '${id}'`));
    await until('the breaker', () => state() === 'paused');
    assert.equal(openOf(guarded.sub).length, 0, 'the copy\'s positions are closed');
    assert.equal(psql(sb, `select paused_at is not null from kv_engine.copy_relationships where id = '${id}'`), 't');
    await call(E, 'POST', `/positions/${opened.json.position.id}/close`, { token: earner.token, key: uuid(), body: {} });
  });
});
