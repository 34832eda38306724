// Clients that behave as the terminal does when the broker falls over: every money
// request carries an Idempotency-Key, and a lost connection or a 5xx is retried with
// the same key until an answer comes (or the deadline passes). Each client keeps a
// journal of what it was told, which the suite holds the database to afterwards.
import { call, uuid } from '../../engine/tests/integration/sandbox_client.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One request with retries. `answered` is false only when the deadline passed without
// an answer; a 4xx is an answer (a refusal is what the client was told).
export async function keyed(base, path, { token, body, key = uuid(), deadlineMs = 90000 }) {
  const until = Date.now() + deadlineMs;
  let tries = 0;
  while (Date.now() < until) {
    tries += 1;
    try {
      const r = await call(base, 'POST', path, { token, body, key, headers: {} });
      if (r.status < 500) return { answered: true, key, tries, ...r };
    } catch { /* connection refused or reset: the service is down */ }
    await sleep(Math.min(100 * tries, 500));
  }
  return { answered: false, key, tries };
}

// Opens market positions and closes some of them until `stop()` says so.
export class Trader {
  constructor(base, { token, sub, instrument, symbol }) {
    Object.assign(this, { base, token, sub, instrument, symbol });
    this.opens = [];   // { key, status, positionId } of every open request
    this.closes = [];  // { key, positionId, status } of every close request
    this.open = new Set();
  }

  async run(stopped) {
    let n = 0;
    while (!stopped()) {
      n += 1;
      const closeOne = this.open.size > 0 && n % 3 === 0;
      if (closeOne) await this.closeSome();
      else await this.openOne(n % 2 ? 'buy' : 'sell');
      await sleep(20);
    }
  }

  async openOne(side) {
    const r = await keyed(this.base, '/orders', {
      token: this.token,
      body: {
        sub_account_id: this.sub, instrument_id: this.instrument, symbol: this.symbol, side,
        order_type: 'market', quantity_lots: 0.01,
      },
    });
    const positionId = r.status === 200 ? r.json?.position?.id : undefined;
    this.opens.push({ key: r.key, answered: r.answered, status: r.status, positionId, replay: r.headers?.get('x-idempotent-replay') === 'true' });
    if (positionId) this.open.add(positionId);
  }

  async closeSome() {
    const [positionId] = this.open;
    const r = await keyed(this.base, `/positions/${positionId}/close`, { token: this.token, body: {} });
    this.closes.push({ key: r.key, answered: r.answered, status: r.status, positionId });
    // A 404 after a lost answer: the close happened (the retry saw it gone) only if the
    // key's stored answer says so, which the replay returns; anything else keeps it open.
    if (r.status === 200) this.open.delete(positionId);
  }

  async closeAll() {
    for (const positionId of [...this.open]) {
      const r = await keyed(this.base, `/positions/${positionId}/close`, { token: this.token, body: {} });
      this.closes.push({ key: r.key, answered: r.answered, status: r.status, positionId });
      if (r.status === 200) this.open.delete(positionId);
    }
  }
}

// Moves money back and forth between two sub-accounts, and withdraws from the master
// wallet, each request keyed.
export class Mover {
  constructor(base, { token, a, b, masterLabel }) {
    Object.assign(this, { base, token, a, b, masterLabel });
    this.transfers = [];
    this.withdrawals = [];
  }

  async run(stopped) {
    let n = 0;
    while (!stopped()) {
      n += 1;
      if (n % 4 === 0) {
        const key = uuid();
        const r = await keyed(this.base, '/withdrawals', {
          token: this.token, key,
          body: { amount: 1 + (n % 5), currency: 'USD', provider: 'manual', provider_reference: key,
            comment: `Manual withdrawal (${this.masterLabel})`, idempotency_key: key },
        });
        this.withdrawals.push({ key, answered: r.answered, status: r.status });
      } else {
        const [from, to] = n % 2 ? [this.a, this.b] : [this.b, this.a];
        const key = uuid();
        const r = await keyed(this.base, '/internal-transfers', {
          token: this.token, key,
          body: { from_sub_account_id: from, to_sub_account_id: to, amount: 1 + (n % 7), currency: 'USD',
            comment: 'Chaos transfer', idempotency_key: key },
        });
        this.transfers.push({ key, answered: r.answered, status: r.status });
      }
      await sleep(20);
    }
  }
}
