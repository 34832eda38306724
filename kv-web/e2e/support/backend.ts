// Direct access to the scenarios' local broker for fixtures and checks the
// screens cannot make: SQL as the database owner, a user's session token
// signed as the auth service signs them, and the engine's HTTP interface.
import { execFileSync } from 'node:child_process'
import { createHmac } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import type { Kv } from '../fixtures'

function sandboxDir(): string {
  const json = process.env.KV_E2E_SANDBOX_JSON
  if (!json) throw new Error('global setup did not name the sandbox')
  return dirname(json)
}
const secrets = () => JSON.parse(readFileSync(join(sandboxDir(), 'secrets.json'), 'utf8')) as { pg_password: string; jwt_secret: string }

/** SQL as the sandbox's database owner; values go as psql variables (:'v1', …). Rows by line, columns by "|". */
export function sandboxSql(sql: string, ...values: string[]): string {
  const log = readFileSync(join(sandboxDir(), 'sandbox.log'), 'utf8')
  const port = /postgresql:\/\/[^@\s]+@127\.0\.0\.1:(\d+)\//.exec(log)?.[1]
  if (!port) throw new Error(`no database address in ${join(sandboxDir(), 'sandbox.log')}`)
  const vars = values.flatMap((v, k) => ['-v', `v${k + 1}=${v}`])
  return execFileSync('psql', ['-X', '-q', '-At', '-v', 'ON_ERROR_STOP=1', '-h', '127.0.0.1', '-p', port, '-U', 'kv_admin', ...vars, 'korvane'], {
    input: sql, encoding: 'utf8', env: { ...process.env, PGPASSWORD: secrets().pg_password },
  }).trim()
}

/** A session token of a user, signed as the sandbox's auth service signs them. */
export function tokenOf(userId: string): string {
  const b64 = (o: object) => Buffer.from(JSON.stringify(o)).toString('base64url')
  const now = Math.floor(Date.now() / 1000)
  const head = b64({ alg: 'HS256', typ: 'JWT' })
  const body = b64({ sub: userId, role: 'authenticated', aud: 'authenticated', iat: now, exp: now + 3600, session_id: 's', user_metadata: {}, app_metadata: {} })
  return `${head}.${body}.${createHmac('sha256', secrets().jwt_secret).update(`${head}.${body}`).digest('base64url')}`
}

/** POSTs to the engine as the user; the answer's JSON, or a thrown error naming the status. */
export async function engine(kv: Kv, userId: string, path: string, body: object): Promise<unknown> {
  const res = await fetch(kv.sandbox.engineUrl + path, {
    method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokenOf(userId)}` }, body: JSON.stringify(body),
  })
  const text = await res.text()
  if (!res.ok) throw new Error(`${path}: ${res.status} ${text}`)
  return JSON.parse(text)
}
