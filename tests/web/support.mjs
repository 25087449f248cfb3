// What the browser tests stand on: a real server in a scratch folder (restartable on the same
// ports), a small static web server for the page with the strict headers the page must live
// with, plain TCP IRC clients, and headless Chromium.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.once('error', reject);
        s.listen(0, '127.0.0.1', () => {
            const { port } = s.address();
            s.close(() => resolve(port));
        });
    });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls until check() returns something true, or fails with what it waited for.
export async function until(what, check, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
        try {
            last = await check();
            if (last) return last;
        } catch (e) {
            last = e;
        }
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
        await sleep(50);
    }
}

export class IrcServer {
    constructor(binary, sourceDir) {
        this.binary = binary;
        this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-web-'));
        for (const f of fs.readdirSync(path.join(sourceDir, 'tests/fixtures'))) fs.copyFileSync(path.join(sourceDir, 'tests/fixtures', f), path.join(this.dir, f));
        for (const f of ['English.lng', 'German.lng']) fs.copyFileSync(path.join(sourceDir, 'data', f), path.join(this.dir, f));
        this.proc = null;
    }

    async start() {
        if (!this.port) [this.port, this.tlsPort, this.wsPort] = [await freePort(), await freePort(), await freePort()];
        const login = path.join(this.dir, 'Login.dat');
        fs.rmSync(login, { force: true });
        const out = fs.openSync(path.join(this.dir, 'server.out'), 'a');
        this.proc = spawn(this.binary, ['--dir', this.dir, '--port', String(this.port), '--tls-port', String(this.tlsPort), '--ws-port', String(this.wsPort), '--no-tray'], { stdio: ['ignore', out, out] });
        fs.closeSync(out);
        const proc = this.proc;
        await until('the server to listen', () => {
            if (proc.exitCode !== null) throw new Error('server exited: ' + fs.readFileSync(path.join(this.dir, 'server.out'), 'utf8'));
            const lines = fs.existsSync(login) ? fs.readFileSync(login, 'utf8').split('\n') : [];
            return Number(lines[1]) > 0;
        }, 20000);
    }

    async stop() {
        if (!this.proc || this.proc.exitCode !== null) return;
        const proc = this.proc;
        const exited = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(timer);
    }

    cleanUp(keep) {
        if (keep) {
            console.error(`kept the server folder ${this.dir}`);
            return;
        }
        fs.rmSync(this.dir, { recursive: true, force: true });
    }
}

// A line-by-line IRC client over plain TCP, registered with server-time and echo off.
export class TcpClient {
    static async connect(port, nick, realname = nick) {
        const c = new TcpClient();
        c.nick = nick;
        c.socket = net.connect(port, '127.0.0.1');
        c.lines = [];
        c.socket.setEncoding('utf8');
        let buffer = '';
        c.socket.on('data', (data) => {
            buffer += data;
            let i;
            while ((i = buffer.indexOf('\n')) >= 0) {
                const line = buffer.slice(0, i).replace(/\r$/, '');
                buffer = buffer.slice(i + 1);
                c.lines.push(line);
                const m = /^(?:@\S+ )?(?::\S+ )?PING (.*)$/.exec(line);
                if (m) c.send('PONG ' + m[1]);
            }
        });
        c.socket.on('error', () => {});
        await new Promise((r) => c.socket.once('connect', r));
        c.send(`NICK ${nick}`);
        c.send(`USER ${nick} 0 * :${realname}`);
        await c.waitFor(/ 001 /);
        return c;
    }

    send(line) {
        this.socket.write(line + '\r\n');
    }

    // Waits for a line matching the pattern that came after the given position.
    async waitFor(pattern, from = 0, timeoutMs = 10000) {
        return until(`${this.nick} to get ${pattern}`, () => this.lines.slice(from).find((l) => pattern.test(l)), timeoutMs);
    }

    mark() {
        return this.lines.length;
    }

    close() {
        this.socket.destroy();
    }
}

const ContentTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.json': 'application/json' };

// The page's folder over HTTP with the headers the server sends it with: a strict
// Content-Security-Policy (no inline script or style, connections only to the chat server).
export async function startStaticServer(webDir, wsPort) {
    const wsUrl = `ws://127.0.0.1:${wsPort}/`;
    const csp = ["default-src 'none'", "script-src 'self'", "style-src 'self'", "img-src 'self'", `connect-src 'self' ${wsUrl}`, "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'"].join('; ');
    const server = http.createServer((req, res) => {
        const url = new URL(req.url, 'http://x');
        let file = decodeURIComponent(url.pathname);
        if (file.endsWith('/')) file += 'index.html';
        const headers = { 'Content-Security-Policy': csp, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-cache' };
        if (file === '/blank.html') {
            res.writeHead(200, { ...headers, 'Content-Type': ContentTypes['.html'] });
            res.end('<!doctype html><title>blank</title><p>A page of one paragraph.</p>');
            return;
        }
        if (file === '/config.json') {
            res.writeHead(200, { ...headers, 'Content-Type': ContentTypes['.json'] });
            res.end(JSON.stringify({ server: wsUrl }));
            return;
        }
        const full = path.join(webDir, path.normalize(file));
        if (!full.startsWith(webDir) || !fs.existsSync(full) || !fs.statSync(full).isFile()) {
            res.writeHead(404, headers);
            res.end();
            return;
        }
        res.writeHead(200, { ...headers, 'Content-Type': ContentTypes[path.extname(full)] || 'application/octet-stream' });
        res.end(fs.readFileSync(full));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

export const ChromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];

export function findChromium() {
    const candidates = [process.env.CHROMIUM_BIN, '/usr/bin/chromium', '/usr/bin/chromium-browser'].filter(Boolean);
    return candidates.find((c) => fs.existsSync(c)) || null;
}
