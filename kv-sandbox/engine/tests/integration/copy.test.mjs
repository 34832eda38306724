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
    assert.ok(Math.abs(mirrored[0].lots - 0.05) < 0.011, `lots ${mirrored[0].lots}`);
    await seen(stream, (m) => m.type === 'positions_update' && m.is_full_snapshot === true, mark);

    const reduced = await call(E, 'POST', `/positions/${ppos}/reduce`, { token: provider.token, key: uuid(),
      body: { quantity_lots: 0.05 } });
    assert.equal(reduced.status, 200, reduced.text);
    mirrored = openOf(follower.sub);
    assert.equal(mirrored.length, 1);
    assert.ok(mirrored[0].lots < 0.05 && mirrored[0].lots > 0, `after reduce ${mirrored[0].lots}`);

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
