// Money against a throwaway sandbox: withdrawals, transfers and demo refills with
// their refusals, duplicates that must move money once, a sub-account close racing a
// transfer, and crypto checkouts paid on the provider page (whole, in parts, late).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { call, psql, startSandbox, stopSandbox, userToken, uuid } from './sandbox_client.mjs';

let sb, E;

before(() => {
  // Long enough to see a paid checkout pending on a loaded machine, short enough for the suite.
  process.env.KV_ENGINE_PAYMENT_CONFIRM_MS = '1500';
  sb = startSandbox();
  E = sb.engineUrl;
});
after(() => stopSandbox(sb));

// The row an insert ... returning gives back (psql adds its "INSERT 0 1" line after it).
const inserted = (sql) => psql(sb, sql).split('\n')[0];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const num = (s) => Number(s);

// A fresh user (sign-up provisions a master wallet and a demo sub-account), its master
// funded through a ledger deposit so that balances and ledger sums agree from the start.
function newUser({ funds = 0, realSubs = 0 } = {}) {
  const userId = inserted(`insert into auth.users (email) values ('money-${uuid()}@example.test') returning id`);
  const [masterId, number] = psql(sb, `select id, account_number from master_accounts where user_id = '${userId}'`).split('|');
  if (funds > 0) {
    psql(sb, `with l as (insert into account_ledger (master_account_id, type, amount, comment)
      values ('${masterId}', 'deposit', ${funds}, 'Test funding') returning 1)
      update master_accounts set balance = balance + ${funds} where id = '${masterId}'`);
  }
  const demo = psql(sb, `select id from sub_accounts where master_account_id = '${masterId}' and account_type = 'demo'`);
  const real = [];
  for (let i = 0; i < realSubs; i++) {
    real.push(inserted(`insert into sub_accounts (master_account_id, account_type, created_at)
      values ('${masterId}', 'real', clock_timestamp()) returning id`));
  }
  return { userId, masterId, number, demo, real, token: userToken(sb, userId) };
}

const login = (sub) => psql(sb, `select login_number from sub_accounts where id = '${sub}'`);
const masterBalance = (u) => num(psql(sb, `select balance from master_accounts where id = '${u.masterId}'`));
const subBalance = (id) => num(psql(sb, `select balance from sub_accounts where id = '${id}'`));
// Sum of the ledger of one wallet (null = the master wallet).
const ledgerSum = (u, sub) => num(psql(sb, `select coalesce(sum(amount), 0) from account_ledger
  where master_account_id = '${u.masterId}' and sub_account_id ${sub ? `= '${sub}'` : 'is null'}`));

const post = (u, path, body, key) => call(E, 'POST', path, { token: u.token, body, key });
const withdrawal = (amount, label, key, over = {}) => ({
  amount, currency: 'USD', provider: 'manual', provider_reference: key, comment: `Manual withdrawal (${label})`,
  idempotency_key: key, ...over,
});

describe('withdrawals and transfers', () => {
  test('refusals name the problem and move nothing', async () => {
    const u = newUser({ funds: 100, realSubs: 1 });
    const other = newUser({ realSubs: 1 });
    const m = `master_account ${u.number}`;
    const cases = [
      ['no key', '/withdrawals', withdrawal(10, m, undefined, { idempotency_key: undefined }), null, 400, /Idempotency-Key/],
      ['zero amount', '/withdrawals', withdrawal(0, m, 'k'), 'k', 400, /positive/],
      ['fractions of a cent', '/withdrawals', withdrawal(1.001, m, 'k2'), 'k2', 400, /cents/],
      ['more than the balance', '/withdrawals', withdrawal(100.01, m, 'k3'), 'k3', 422, /Insufficient funds.*100\.00 USD/],
      ['another user\'s account', '/withdrawals', withdrawal(1, `sub_account ${login(other.real[0])}`, 'k4'), 'k4', 404, /not found/],
      ['a demo account', '/withdrawals', withdrawal(1, `sub_account ${login(u.demo)}`, 'k5'), 'k5', 400, /real sub-account/],
      ['not a manual withdrawal', '/withdrawals', withdrawal(1, m, 'k6', { provider: 'bank' }), 'k6', 400, /manual/],
      ['unknown direction', '/master-sub-transfers', { direction: 'up', sub_account_id: u.real[0], amount: 1, currency: 'USD', comment: 'x' }, null, 400, /direction/],
      ['other user\'s sub-account', '/master-sub-transfers', { direction: 'master_to_sub', sub_account_id: other.real[0], amount: 1, currency: 'USD', comment: 'x' }, null, 404, /not found/],
      ['sub-account empty', '/master-sub-transfers', { direction: 'sub_to_master', sub_account_id: u.real[0], amount: 1, currency: 'USD', comment: 'x' }, null, 422, /Insufficient funds in sender account/],
      ['demo money to the master', '/master-sub-transfers', { direction: 'sub_to_master', sub_account_id: u.demo, amount: 1, currency: 'USD', comment: 'x' }, null, 400, /Demo accounts/],
      ['real money into a demo', '/internal-transfers', { from_sub_account_id: u.real[0], to_sub_account_id: u.demo, amount: 1, currency: 'USD', comment: 'x', idempotency_key: 'k7' }, 'k7', 400, /Demo accounts/],
      ['same account twice', '/internal-transfers', { from_sub_account_id: u.real[0], to_sub_account_id: u.real[0], amount: 1, comment: 'x', idempotency_key: 'k8' }, 'k8', 400, /different accounts/],
      ['refill of a real account', `/sub-accounts/${u.real[0]}/demo-refill`, {}, null, 400, /Only demo accounts/],
      ['refill of another user\'s account', `/sub-accounts/${other.demo}/demo-refill`, {}, null, 404, /not found/],
    ];
    for (const [name, path, body, key, status, error] of cases) {
      const r = await post(u, path, body, key ?? undefined);
      assert.equal(r.status, status, `${name}: ${r.text}`);
      assert.match(r.json.error, error, name);
    }
    assert.equal(masterBalance(u), 100);
    assert.equal(psql(sb, `select count(*) from transactions where master_account_id = '${u.masterId}'`), '0');
    const noToken = await call(E, 'POST', '/withdrawals', { body: withdrawal(1, m, 'k9'), key: 'k9' });
    assert.equal(noToken.status, 401);
  });

  test('20 parallel copies of one withdrawal key debit once and answer alike', async () => {
    const u = newUser({ funds: 500 });
    const key = uuid();
    const answers = await Promise.all(Array.from({ length: 20 }, () =>
      post(u, '/withdrawals', withdrawal(120, `master_account ${u.number}`, key), key)));
    for (const a of answers) assert.equal(a.status, 200, a.text);
    assert.equal(new Set(answers.map((a) => a.json.transaction_id)).size, 1);
    assert.equal(masterBalance(u), 380);
    assert.equal(ledgerSum(u, null), 380);
    const [count, status, amount, ref] = psql(sb, `select count(*), max(status), max(amount), max(provider_reference)
      from transactions where master_account_id = '${u.masterId}'`).split('|');
    assert.deepEqual([count, status, num(amount), ref], ['1', 'pending', -120, key]);
    assert.equal(psql(sb, `select reference_id from account_ledger where master_account_id = '${u.masterId}'
      and type = 'withdrawal'`), answers[0].json.transaction_id);
  });

  test('a withdrawal from a sub-account is held to its free margin', async () => {
    const u = newUser({ funds: 1000, realSubs: 1 });
    assert.equal((await post(u, '/master-sub-transfers', { direction: 'master_to_sub', sub_account_id: u.real[0], amount: 300, currency: 'USD', comment: 'fund' })).status, 200);
    const label = `sub_account ${login(u.real[0])}`;
    const tooMuch = await post(u, '/withdrawals', withdrawal(300.01, label, 'a1'), 'a1');
    assert.equal(tooMuch.status, 422);
    assert.match(tooMuch.json.error, /Available: 300\.00 USD/);
    const ok = await post(u, '/withdrawals', withdrawal(300, label, 'a2'), 'a2');
    assert.equal(ok.status, 200, ok.text);
    assert.equal(subBalance(u.real[0]), 0);
    assert.equal(ledgerSum(u, u.real[0]), 0);
  });

  test('transfers write the ledger pair; the same master-sub transfer twice at once moves once', async () => {
    const u = newUser({ funds: 1000, realSubs: 2 });
    const body = { direction: 'master_to_sub', sub_account_id: u.real[0], amount: 250.5, currency: 'USD', comment: `Internal transfer Master ${u.number} -> ${login(u.real[0])}` };
    const [a, b] = await Promise.all([post(u, '/master-sub-transfers', body), post(u, '/master-sub-transfers', body)]);
    assert.deepEqual([a.status, b.status], [200, 200]);
    assert.equal(masterBalance(u), 749.5);
    assert.equal(subBalance(u.real[0]), 250.5);
    const rows = psql(sb, `select type, amount, currency, comment, extract(epoch from created_at) * 1000
      from account_ledger where master_account_id = '${u.masterId}' and type like 'internal_transfer_%' order by type`)
      .split('\n').map((l) => l.split('|'));
    assert.equal(rows.length, 2);
    const [inRow, outRow] = rows;
    assert.deepEqual([inRow[0], num(inRow[1]), outRow[0], num(outRow[1])], ['internal_transfer_in', 250.5, 'internal_transfer_out', -250.5]);
    assert.equal(inRow[2], outRow[2]);
    assert.equal(inRow[3], outRow[3]);
    assert.ok(Math.abs(num(inRow[4]) - num(outRow[4])) <= 5000);

    const key = uuid();
    const sub = { from_sub_account_id: u.real[0], to_sub_account_id: u.real[1], amount: 50.5, currency: 'USD', comment: 'Internal transfer a -> b', idempotency_key: key };
    const moved = await Promise.all([post(u, '/internal-transfers', sub, key), post(u, '/internal-transfers', sub, key)]);
    assert.deepEqual(moved.map((r) => r.status), [200, 200]);
    assert.deepEqual([subBalance(u.real[0]), subBalance(u.real[1])], [200, 50.5]);
    for (const w of [null, ...u.real]) assert.equal(ledgerSum(u, w), w ? subBalance(w) : masterBalance(u));
  });

  test('a sub-account close racing a transfer into it: never both, balances equal ledger sums (200 rounds)', async () => {
    const u = newUser({ funds: 1000 });
    const subs = psql(sb, `insert into sub_accounts (master_account_id, account_type, created_at)
      select '${u.masterId}', 'real', clock_timestamp() from generate_series(1, 200) returning id`).split('\n').slice(0, 200);
    const closed = new Set();
    for (const [i, sub] of subs.entries()) {
      const [close, transfer] = await Promise.all([
        post(u, `/sub-accounts/${sub}/close`, {}),
        post(u, '/master-sub-transfers', { direction: 'master_to_sub', sub_account_id: sub, amount: 1, currency: 'USD', comment: `race ${i}` }),
      ]);
      const pair = `${close.status}/${transfer.status}`;
      assert.ok(pair === '200/403' || pair === '409/200', `round ${i}: close ${close.text}, transfer ${transfer.text}`);
      if (close.status === 200) closed.add(sub);
      else assert.equal(close.json.error, 'SUB_HAS_BALANCE');
    }
    const rows = psql(sb, `select s.id, s.status, s.balance, coalesce((select sum(amount) from account_ledger l where l.sub_account_id = s.id), 0)
      from sub_accounts s where s.master_account_id = '${u.masterId}' and s.account_type = 'real'`).split('\n').map((l) => l.split('|'));
    assert.equal(rows.length, 200);
    for (const [id, status, balance, sum] of rows) {
      assert.equal(num(balance), num(sum), id);
      assert.deepEqual([status, num(balance)], closed.has(id) ? ['closed', 0] : ['active', 1]);
    }
    assert.equal(masterBalance(u), ledgerSum(u, null));
    assert.equal(masterBalance(u), 1000 - (200 - closed.size));
  });

  test('a demo refill restores the initial balance; the next one within the hour is rate-limited', async () => {
    const u = newUser();
    psql(sb, `update sub_accounts set balance = 1234.56 where id = '${u.demo}'`);
    const first = await post(u, `/sub-accounts/${u.demo}/demo-refill`, {});
    assert.equal(first.status, 200, first.text);
    assert.equal(first.json.new_balance, 10000);
    assert.equal(subBalance(u.demo), 10000);
    assert.equal(num(psql(sb, `select amount from account_ledger where sub_account_id = '${u.demo}' and comment = 'Demo balance refill'`)), 8765.44);
    const again = await post(u, `/sub-accounts/${u.demo}/demo-refill`, {});
    assert.equal(again.status, 429);
    assert.equal(again.json.error, 'too_many_requests');
    assert.ok(again.json.retryAfter > 3500 && again.json.retryAfter <= 3600, String(again.json.retryAfter));
    assert.equal(subBalance(u.demo), 10000);
  });
});

describe('crypto deposits through the provider page', () => {
  const page = `/provider/atlos`;
  const pay = (intent, kind, origin = E) => fetch(E + page + '/pay', {
    method: 'POST', redirect: 'manual',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...(origin ? { Origin: origin } : {}) },
    body: new URLSearchParams({ intent, kind }).toString(),
  });
  const checkout = (u, over = {}, key) => post(u, '/payments/atlos/checkout', {
    target_sub_account_id: null, amount: 150, currency: 'USD', asset_code: 'USDC', blockchain_code: 'ETH', ...over,
  }, key);
  const status = async (u, c) => (await call(E, 'GET', `/payments/atlos/checkout/${encodeURIComponent(c.paymentId)}/status`, { token: u.token })).json;
  async function until(u, c, want) {
    for (let i = 0; i < 100; i++) {
      const s = await status(u, c);
      if (s.status === want) return s;
      await sleep(100);
    }
    throw new Error(`checkout never reached ${want}`);
  }
  const deposits = (u) => num(psql(sb, `select count(*) from account_ledger where master_account_id = '${u.masterId}' and type = 'deposit' and comment like 'Crypto deposit%'`));

  test('assets with networks, and checkout refusals in detail', async () => {
    const u = newUser({ realSubs: 1 });
    const assets = (await call(E, 'GET', '/payments/atlos/assets', { token: u.token })).json.assets;
    assert.ok(assets.find((a) => a.assetCode === 'USDC' && a.isStable && a.networks.some((n) => n.blockchainCode === 'ETH' && n.decimals === 6)));
    assert.ok(assets.find((a) => a.assetCode === 'BTC' && !a.isStable));
    const cases = [
      ['unknown asset', { asset_code: 'XYZ' }, 400, /not accepted/],
      ['network of another asset', { blockchain_code: 'BTC' }, 400, /network/],
      ['below the minimum', { amount: 0.5 }, 400, /between 1 and/],
      ['another currency', { currency: 'EUR' }, 400, /USD/],
      ['a demo target', { target_sub_account_id: u.demo }, 422, /real sub-account/],
      ['an unknown target', { target_sub_account_id: uuid() }, 404, /not found/],
    ];
    for (const [name, over, code, detail] of cases) {
      const r = await checkout(u, over);
      assert.equal(r.status, code, `${name}: ${r.text}`);
      assert.match(r.json.detail, detail, name);
    }
  });

  test('a checkout paid in full confirms, is credited once, and reconcile finds nothing more', async () => {
    const u = newUser({ realSubs: 1 });
    const key = uuid();
    const c = (await checkout(u, { target_sub_account_id: u.real[0], asset_code: 'BTC', blockchain_code: 'BTC' }, key)).json;
    assert.equal(c.status, 'new');
    assert.match(c.recipientAddress, /^bc1q[02-9ac-hj-np-z]{38}$/);
    assert.match(c.cryptoAmountFormatted, /^\d+\.\d{8}$/);
    assert.ok(Date.parse(c.expiresAt) > Date.now() + 25 * 60000);
    const replay = (await checkout(u, { target_sub_account_id: u.real[0], asset_code: 'BTC', blockchain_code: 'BTC' }, key)).json;
    assert.equal(replay.intentId, c.intentId);
    const intents = (await call(E, 'GET', '/payments/atlos/pending-intents', { token: u.token })).json.intents;
    assert.deepEqual(intents.map((i) => i.intentId), [c.intentId]);

    const paid = await pay(c.intentId, 'full');
    assert.equal(paid.status, 303);
    assert.equal((await status(u, c)).status, 'pending');
    await sleep(1600);
    // Confirmed: ten status polls and ten reconciles at once credit it exactly once.
    const looks = await Promise.all([
      ...Array.from({ length: 10 }, () => status(u, c)),
      ...Array.from({ length: 10 }, () => post(u, '/payments/atlos/reconcile-now')),
    ]);
    assert.ok(looks.slice(10).reduce((n, r) => n + r.json.reapplied, 0) <= 1);
    assert.deepEqual(looks.slice(0, 10).map((s) => s.status), Array(10).fill('success'));
    await until(u, c, 'success');
    // Every further look, the page and reconcile included, credits nothing more.
    await fetch(E + page);
    const again = await Promise.all([1, 2, 3].map(() => post(u, '/payments/atlos/reconcile-now', undefined)));
    assert.deepEqual(again.map((r) => r.json.reapplied), [0, 0, 0]);
    assert.equal(deposits(u), 1);
    assert.equal(subBalance(u.real[0]), 150);
    assert.equal(ledgerSum(u, u.real[0]), 150);
    const [provider, txStatus, ref] = psql(sb, `select provider, status, provider_reference from transactions where master_account_id = '${u.masterId}'`).split('|');
    assert.deepEqual([provider, txStatus, ref], ['atlos', 'completed', c.paymentId]);
    assert.deepEqual((await call(E, 'GET', '/payments/atlos/pending-intents', { token: u.token })).json.intents, []);
    assert.equal((await pay(c.intentId, 'full')).headers.get('location').includes('already%20paid'), true);
    assert.equal((await post(u, `/payments/atlos/checkout/${encodeURIComponent(c.intentId)}/cancel`)).json.canceled, false);
  });

  test('part payments stay pending until the rest arrives; a late payment is still credited', async () => {
    const u = newUser();
    const c = (await checkout(u, { amount: 100 })).json;
    await pay(c.intentId, 'part');
    await pay(c.intentId, 'part');
    const partial = await status(u, c);
    assert.deepEqual([partial.status, partial.rawStatus], ['pending', 'partially_paid']);
    assert.equal(num(psql(sb, `select paid_usd from kv_engine.payment_intents where id = '${c.intentId}'`)), 75);
    // Past the confirmation delay, and reconciled: a part payment is still not credited.
    await sleep(1600);
    assert.equal((await post(u, '/payments/atlos/reconcile-now')).json.reapplied, 0);
    const waiting = await status(u, c);
    assert.deepEqual([waiting.status, waiting.rawStatus], ['pending', 'partially_paid']);
    assert.equal(deposits(u), 0);
    assert.equal(masterBalance(u), 0);
    await pay(c.intentId, 'full');
    await until(u, c, 'success');
    assert.equal(masterBalance(u), 100);

    const late = (await checkout(u, { amount: 40, asset_code: 'USDT', blockchain_code: 'TRN' })).json;
    await pay(late.intentId, 'late');
    assert.ok(Date.parse(psql(sb, `select expires_at from kv_engine.payment_intents where id = '${late.intentId}'`)) < Date.now());
    await sleep(1600);
    // Reconcile credits it without any status poll, and only once.
    const [r1, r2] = await Promise.all([post(u, '/payments/atlos/reconcile-now'), post(u, '/payments/atlos/reconcile-now')]);
    assert.equal(r1.json.reapplied + r2.json.reapplied, 1);
    assert.equal((await status(u, late)).status, 'success');
    assert.equal(masterBalance(u), 140);
    assert.equal(ledgerSum(u, null), 140);
  });

  test('a window closed for more than a day refuses payment; cancel; posts from other sites are refused', async () => {
    const u = newUser();
    const old = (await checkout(u)).json;
    psql(sb, `update kv_engine.payment_intents set expires_at = now() - interval '25 hours' where id = '${old.intentId}'`);
    assert.match((await pay(old.intentId, 'full')).headers.get('location'), /returned%20to%20the%20sender/);
    assert.equal((await status(u, old)).status, 'expired');

    const c = (await checkout(u)).json;
    for (const origin of ['http://evil.example', 'kv://localhost', 'null']) {
      const r = await pay(c.intentId, 'full', origin);
      assert.equal(r.status, 403, origin);
    }
    assert.equal((await pay(c.intentId, 'full', null)).status, 403);
    assert.equal((await status(u, c)).status, 'new');
    const other = newUser();
    assert.equal((await post(other, `/payments/atlos/checkout/${encodeURIComponent(c.intentId)}/cancel`)).json.canceled, false);
    assert.equal((await post(u, `/payments/atlos/checkout/${encodeURIComponent(c.intentId)}/cancel`)).json.canceled, true);
    assert.equal((await status(u, c)).status, 'canceled');
    assert.match((await pay(c.intentId, 'full')).headers.get('location'), /cancelled/);
    assert.equal(deposits(u), 0);
    const html = await (await fetch(E + page)).text();
    assert.ok(!html.includes('<script'));
    assert.equal((await call(E, 'GET', `/payments/atlos/checkout/${encodeURIComponent(c.paymentId)}/status`, { token: other.token })).status, 404);
  });
});

describe('identity review through the gateway', () => {
  // The smallest PNG: one transparent pixel.
  const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
  const gw = (path, token, { method = 'GET', body, headers = {} } = {}) => fetch(sb.settings.backendUrl + path, {
    method,
    headers: { apikey: sb.settings.backendKey, ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body && !(body instanceof Buffer) ? { 'Content-Type': 'application/json' } : {}), ...headers },
    body: body instanceof Buffer ? body : body === undefined ? undefined : JSON.stringify(body),
  });
  async function signIn(email, password) {
    const r = await gw('/auth/v1/token?grant_type=password', null, { method: 'POST', body: { email, password } });
    assert.equal(r.status, 200, await r.clone().text());
    return (await r.json()).access_token;
  }

  test('staff see, open and decide the documents; the account check follows; users cannot review', async () => {
    const email = `kyc-${uuid()}@example.test`;
    const userId = inserted(`insert into auth.users (email, encrypted_password, email_confirmed_at)
      values ('${email}', extensions.crypt('password-1', extensions.gen_salt('bf', 4)), now()) returning id`);
    const master = psql(sb, `select id from master_accounts where user_id = '${userId}'`);
    const user = await signIn(email, 'password-1');
    const paths = {};
    for (const type of ['id_front', 'utility_bill']) {
      paths[type] = `kyc/${master}/${type}_${Date.now()}.png`;
      const up = await gw(`/storage/v1/object/kyc-documents/${paths[type]}`, user, { method: 'POST', body: PNG, headers: { 'Content-Type': 'image/png' } });
      assert.equal(up.status, 200, await up.text());
      const row = await gw('/rest/v1/kyc_documents', user, { method: 'POST', body: { master_account_id: master, document_type: type, file_url: paths[type], status: 'approved' } });
      assert.ok(row.ok, await row.text());
    }
    assert.equal(psql(sb, `select string_agg(status, ',') from kyc_documents where master_account_id = '${master}'`), 'pending,pending');
    assert.equal((await gw('/rest/v1/rpc/kyc_review_queue', user, { method: 'POST', body: {} })).status >= 400, true);

    const staffFile = JSON.parse(readFileSync(join(sb.dir, 'staff.json'), 'utf8'));
    const staff = await signIn(staffFile.email, staffFile.password);
    const queue = await (await gw('/rest/v1/rpc/kyc_review_queue', staff, { method: 'POST', body: {} })).json();
    const mine = queue.filter((d) => d.master_account_id === master);
    assert.deepEqual(mine.map((d) => d.user_email), [email, email]);
    const signed = await (await gw('/storage/v1/object/sign/kyc-documents', staff, { method: 'POST', body: { expiresIn: 300, paths: [paths.id_front] } })).json();
    const file = await fetch(sb.settings.backendUrl + '/storage/v1' + signed[0].signedURL);
    assert.equal(file.status, 200);
    assert.deepEqual(Buffer.from(await file.arrayBuffer()), PNG);

    const decide = (doc, body) => gw(`/rest/v1/kyc_documents?id=eq.${doc.id}`, staff, { method: 'PATCH', body, headers: { Prefer: 'return=minimal' } });
    const [front, bill] = ['id_front', 'utility_bill'].map((t) => mine.find((d) => d.document_type === t));
    assert.ok((await decide(bill, { status: 'rejected' })).status >= 400, 'a rejection needs a reason');
    assert.ok((await decide(bill, { status: 'rejected', review_note: 'Unreadable' })).ok);
    assert.equal(psql(sb, `select kyc_status from master_accounts where id = '${master}'`), 'rejected');
    assert.ok((await decide(front, { status: 'approved' })).ok);
    assert.ok((await decide(bill, { status: 'approved', review_note: null })).ok);
    assert.equal(psql(sb, `select kyc_status from master_accounts where id = '${master}'`), 'approved');
    const page = await fetch(sb.settings.backendUrl + '/console/identity');
    assert.equal(page.status, 200);
    assert.match(await page.text(), /kyc_review_queue/);
  });
});
