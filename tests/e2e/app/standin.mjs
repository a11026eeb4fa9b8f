// The stand-in for the production web application: its dashboard over HTTPS on loopback,
// the step queue the dashboard polls, and the HTTP proxy that the test build sends all its
// traffic through. The proxy tunnels the application's host to the HTTPS server while the
// application is "up", fails the tunnel while it is "down", and serves plain HTTP pages of
// other hosts itself.
import { EventEmitter } from 'node:events';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SITE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'site');
const POLL_MS = 15000;

function page(name) {
  return readFileSync(path.join(SITE, name));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function send(res, status, type, body) {
  res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
  res.end(body);
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

function tracked(server) {
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return () => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(() => resolve()));
  };
}

export class StandIn extends EventEmitter {
  constructor({ cert, key, host }) {
    super();
    this.host = host;
    this.online = false;
    this.events = [];
    this.queue = [];
    this.waiters = new Set();
    this.pending = new Map();
    this.nextId = 1;
    this.app = https.createServer({ cert: readFileSync(cert), key: readFileSync(key) },
      (req, res) => this.serveApp(req, res));
    this.proxy = http.createServer((req, res) => this.serveProxied(req, res));
    this.proxy.on('connect', (req, socket, head) => this.tunnel(req, socket, head));
    this.tunnels = new Set();
    this.closers = [tracked(this.app), tracked(this.proxy)];
  }

  async start() {
    this.appPort = await listen(this.app);
    this.proxyPort = await listen(this.proxy);
    return `http://127.0.0.1:${this.proxyPort}`;
  }

  record(kind, data = {}) {
    const event = { kind, at: Date.now(), ...data };
    this.events.push(event);
    this.emit('event', event);
  }

  // Resolves with the first event of this kind, since `since` (a time), that passes the test.
  waitFor(kind, test = () => true, { since = 0, timeout = 30000 } = {}) {
    const old = this.events.find((e) => e.kind === kind && e.at >= since && test(e));
    if (old) return Promise.resolve(old);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off('event', listener);
        reject(new Error(`no "${kind}" event from the stand-in server within ${timeout} ms`));
      }, timeout);
      const listener = (event) => {
        if (event.kind !== kind || event.at < since || !test(event)) return;
        clearTimeout(timer);
        this.off('event', listener);
        resolve(event);
      };
      this.on('event', listener);
    });
  }

  // The application's host goes down: open tunnels and waiting polls are cut.
  down() {
    this.online = false;
    for (const socket of this.tunnels) socket.destroy();
    this.tunnels.clear();
    for (const waiter of this.waiters) waiter.res.destroy();
    this.waiters.clear();
  }

  up() {
    this.online = true;
  }

  async close() {
    this.down();
    await Promise.all(this.closers.map((close) => close()));
    for (const { reject } of this.pending.values()) reject(new Error('stand-in server closed'));
    this.pending.clear();
  }

  tunnel(req, socket, head) {
    const [host] = req.url.split(':');
    if (host !== this.host || !this.online) {
      // Cut without an answer: a 502 from the proxy would reach the page as a response.
      this.record('refused', { host });
      socket.destroy();
      return;
    }
    const upstream = net.connect(this.appPort, '127.0.0.1', () => {
      socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
      if (head.length > 0) upstream.write(head);
      socket.pipe(upstream);
      upstream.pipe(socket);
    });
    const cut = () => {
      socket.destroy();
      upstream.destroy();
      this.tunnels.delete(socket);
    };
    this.tunnels.add(socket);
    socket.on('error', cut);
    socket.on('close', cut);
    upstream.on('error', cut);
    upstream.on('close', cut);
  }

  // Hands one step to the dashboard and resolves with the page's report of its answer.
  call(command, args = {}) {
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
    this.push({ kind: 'invoke', id, command, args });
    return answer;
  }

  navigate(url) {
    this.push({ kind: 'navigate', url });
  }

  push(step) {
    const waiter = [...this.waiters].pop();
    if (!waiter) {
      this.queue.push(step);
      return;
    }
    this.waiters.delete(waiter);
    clearTimeout(waiter.timer);
    send(waiter.res, 200, 'application/json', JSON.stringify(step));
  }

  async serveApp(req, res) {
    const url = new URL(req.url, 'https://app');
    if (url.pathname === '/favicon.ico') {
      this.record('probe', { method: req.method });
      return send(res, 204, 'image/x-icon', '');
    }
    if (req.method === 'GET' && url.pathname === '/dashboard') {
      this.record('dashboard');
      return send(res, 200, 'text/html; charset=utf-8', page('dashboard.html'));
    }
    if (req.method === 'POST' && url.pathname === '/e2e/hello') {
      this.record('hello', { page: JSON.parse(await readBody(req)) });
      return send(res, 204, 'text/plain', '');
    }
    if (req.method === 'POST' && url.pathname === '/e2e/answer') {
      const report = JSON.parse(await readBody(req));
      this.record('answer', { report });
      const call = this.pending.get(report.id);
      if (call) {
        this.pending.delete(report.id);
        call.resolve(report);
      }
      return send(res, 204, 'text/plain', '');
    }
    if (req.method === 'GET' && url.pathname === '/e2e/next') {
      if (this.queue.length > 0) return send(res, 200, 'application/json', JSON.stringify(this.queue.shift()));
      const waiter = { res };
      waiter.timer = setTimeout(() => {
        this.waiters.delete(waiter);
        send(res, 200, 'application/json', JSON.stringify({ kind: 'idle' }));
      }, POLL_MS);
      res.on('close', () => {
        clearTimeout(waiter.timer);
        this.waiters.delete(waiter);
      });
      this.waiters.add(waiter);
      return undefined;
    }
    return send(res, 404, 'text/plain', 'not found');
  }

  // Plain HTTP through the proxy: the page of another origin.
  async serveProxied(req, res) {
    let url;
    try {
      url = new URL(req.url);
    } catch {
      return send(res, 400, 'text/plain', 'a proxy request names the whole URL');
    }
    this.record('proxied', { url: url.href });
    if (req.method === 'GET' && url.pathname === '/outside') {
      this.record('outside-page', { url: url.href });
      return send(res, 200, 'text/html; charset=utf-8', page('outside.html'));
    }
    if (req.method === 'POST' && url.pathname === '/e2e/outside') {
      this.record('outside', { report: JSON.parse(await readBody(req)) });
      return send(res, 204, 'text/plain', '');
    }
    return send(res, 404, 'text/plain', 'not found');
  }
}
