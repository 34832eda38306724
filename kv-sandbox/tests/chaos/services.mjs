// The broker for the chaos suite: a throwaway sandbox from start-sandbox.sh, whose
// launcher supervises the services and PostgreSQL (a crashed one is started again).
// This file only breaks things: a service is killed with SIGKILL, PostgreSQL is shut
// down the hard way (immediate: no checkpoint, crash recovery on the next start), and
// it waits until the launcher has everything answering again.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';

import { psql, startSandbox, stopSandbox } from '../../engine/tests/integration/sandbox_client.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const isRoot = () => process.getuid?.() === 0;
const PG_BIN = process.env.KV_PG_BIN || '/usr/lib/postgresql/15/bin';

// Same place as the launcher's cluster_home.
function pgData(dir) {
  if (!isRoot()) return join(dir, 'postgres', 'pgdata');
  // The launcher hashes `realpath` output, newline included.
  const key = createHash('sha256').update(`${realpathSync(dir)}\n`).digest('hex').slice(0, 16);
  return join('/var/lib/korvane-sandbox', key, 'pgdata');
}

function asPg(args) {
  const [cmd, argv] = isRoot() ? ['runuser', ['-u', 'postgres', '--', ...args]] : [args[0], args.slice(1)];
  return execFileSync(cmd, argv, { encoding: 'utf8', cwd: '/', stdio: ['ignore', 'pipe', 'pipe'] });
}

async function answers(url) {
  try {
    const res = await fetch(url + '/health', { signal: AbortSignal.timeout(2000) });
    return res.ok;
  } catch {
    return false;
  }
}

export class Broker {
  async start() {
    // Supervised, whatever the caller's environment says.
    delete process.env.KV_SANDBOX_CRASH_FATAL;
    // Every market open at any hour: the clients' orders are not refused as closed.
    process.env.KV_ENGINE_ALL_MARKETS_OPEN = 'on';
    this.sb = startSandbox();
    this.dir = this.sb.dir;
    this.pgdata = pgData(this.dir);
    // Test sandboxes run with synchronous_commit off, which loses the last commits of
    // a crashed server: the suite checks money across exactly such a crash, so its
    // database commits durably. A database setting wins over the server's command line,
    // for sessions opened after it: the services are restarted once to take it.
    psql(this.sb, 'alter database korvane set synchronous_commit = on');
    this.engineUrl = this.sb.engineUrl;
    this.gatewayUrl = this.sb.settings.backendUrl;
    for (const name of ['engine', 'gateway']) if (this.pid(name)) await this.crash(name);
  }

  url(name) {
    return name === 'engine' ? this.engineUrl : this.gatewayUrl;
  }

  pid(name) {
    try {
      return Number(readFileSync(join(this.dir, 'run', `${name}.pid`), 'utf8').trim()) || null;
    } catch {
      return null;
    }
  }

  // SIGKILL, then wait for the launcher to have a new one answering.
  async crash(name) {
    const before = this.pid(name);
    if (!before) throw new Error(`kv-${name} is not running`);
    process.kill(before, 'SIGKILL');
    const until = Date.now() + 90000;
    while (Date.now() < until) {
      const now = this.pid(name);
      if (now && now !== before && (await answers(this.url(name)))) return;
      await sleep(100);
    }
    throw new Error(`kv-${name} was not restarted within 90 s`);
  }

  // Immediate shutdown (the postmaster ends every session at once); the launcher
  // starts the cluster again and the services reconnect.
  async crashDatabase() {
    asPg([join(PG_BIN, 'pg_ctl'), '-D', this.pgdata, '-m', 'immediate', '-w', 'stop']);
    const until = Date.now() + 90000;
    while (Date.now() < until) {
      try {
        psql(this.sb, 'select 1');
        if ((await answers(this.engineUrl)) && (await answers(this.gatewayUrl))) return;
      } catch { /* not back yet */ }
      await sleep(250);
    }
    throw new Error('PostgreSQL was not restarted within 90 s');
  }

  async healthy() {
    for (let i = 0; i < 100; i++) {
      if ((await answers(this.engineUrl)) && (await answers(this.gatewayUrl))) return true;
      await sleep(300);
    }
    return false;
  }

  // Lines of the engine's logs (the current one and the one before the last restart).
  engineLog(pattern) {
    const logs = join(this.dir, 'logs');
    let n = 0;
    for (const f of readdirSync(logs).filter((f) => f.startsWith('kv-engine.log')))
      n += (readFileSync(join(logs, f), 'utf8').match(pattern) ?? []).length;
    return n;
  }

  psql(sql) {
    return psql(this.sb, sql);
  }

  async stop() {
    // KV_CHAOS_KEEP_LOGS=DIR keeps the launcher's and the services' logs for a look afterwards.
    if (process.env.KV_CHAOS_KEEP_LOGS && this.dir) {
      execFileSync('cp', ['-r', join(this.dir, 'logs'), join(this.dir, 'sandbox.log'), process.env.KV_CHAOS_KEEP_LOGS]);
    }
    stopSandbox(this.sb);
  }
}
