// Serves a built distribution over http the way the desktop shell's asset
// server answers: exact path, then path + ".html", then path + "/index.html",
// and finally the website shell /index.html for anything not stored.
import { createServer, type Server } from 'node:http'
import { readFile, stat } from 'node:fs/promises'
import { extname, join, normalize, sep } from 'node:path'

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/vnd.microsoft.icon',
  '.woff2': 'font/woff2',
  '.pdf': 'application/pdf',
  '.txt': 'text/plain; charset=utf-8',
}

function decodePath(raw: string): string {
  try {
    return decodeURIComponent(raw)
  } catch {
    return raw
  }
}

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile()
  } catch {
    return false
  }
}

export async function resolveAsset(root: string, url: string): Promise<{ file: string; requestPath: string }> {
  let path = url.split(/[?#]/, 1)[0] ?? ''
  if (path.endsWith('/')) path = path.slice(0, -1)
  path = decodePath(path).replace(/^\//, '') || 'index.html'
  const inside = (p: string) => {
    const full = normalize(join(root, p))
    return full === root || full.startsWith(root + sep) ? full : null
  }
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, 'index.html']) {
    const full = inside(candidate)
    if (full && (await isFile(full))) return { file: full, requestPath: path }
  }
  throw new Error(`nothing to serve for ${url}: ${root}/index.html is missing`)
}

export interface StaticServer {
  origin: string
  close(): Promise<void>
}

export async function startStaticServer(root: string, port = 0): Promise<StaticServer> {
  const rootDir = normalize(root)
  const server: Server = createServer((req, res) => {
    resolveAsset(rootDir, req.url ?? '/')
      .then(async ({ file, requestPath }) => {
        const body = await readFile(file)
        // Like the asset server, the type follows the request path; unknown
        // extensions and paths without one are HTML.
        const type = TYPES[extname(requestPath)] ?? TYPES[extname(file)] ?? 'text/html; charset=utf-8'
        res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' })
        res.end(body)
      })
      .catch((e: unknown) => {
        res.writeHead(500, { 'Content-Type': 'text/plain' })
        res.end(String(e))
      })
  })
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', () => resolve())
  })
  const address = server.address()
  if (!address || typeof address === 'string') throw new Error('static server has no port')
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  }
}
