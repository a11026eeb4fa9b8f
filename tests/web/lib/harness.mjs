// Shared set-up for the browser tests: one fixture server on 127.0.0.1 that speaks HTTP and
// HTTPS on the same port, and headless Chromium whose host resolver sends every host name
// there. Pages thus appear under the production origin and the loader page's local host,
// and no request leaves the machine.
//
// Playwright's request routing cannot serve these tests: while it intercepts, it aborts
// every request whose URL ends in "/favicon.ico", which is the loader page's probe.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(here, "../../../build");

export const PROBE = process.env.VANTLE_PROBE || join(buildDir, "vantle-probe");
export const LOADER_PAGE = process.env.VANTLE_LOADER_PAGE || join(buildDir, "generated/web/index.html");
export const PRODUCTION_URL = process.env.VANTLE_PRODUCTION_URL || "https://app.vantle.com/dashboard";
export const APP_ORIGIN = new URL(PRODUCTION_URL).origin;
export const OUTPUT_DIR = process.env.VANTLE_WEB_OUTPUT || join(buildDir, "web-tests");
// The shell serves its pages as vantle://vantle.localhost/...; Chromium cannot load a
// custom scheme, so the tests use the host form, which the init script recognises too.
export const LOCAL_HOST = "vantle.localhost";
export const LOADER_URL = `http://${LOCAL_HOST}/index.html`;

// The init script exactly as the program renders it.
let renderedScript;
export function initScript() {
  renderedScript ??= execFileSync(PROBE, ["init-script"], { encoding: "utf8" });
  return renderedScript;
}

export function screenshotPath(name) {
  const dir = join(OUTPUT_DIR, "screenshots");
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

// A plain page whose body the tests fill.
const FIXTURE = `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Fixture</title></head>
<body><p id="text">Página de prueba</p></body></html>`;

// Probe answers: each takes the HEAD request and its response.
export const answer = (status) => (request, response) => {
  response.writeHead(status, { "cache-control": "no-store" });
  response.end();
};
// A connection closed without a word: a network failure for the page.
export const fail = (request) => request.socket.destroy();
// Keeps probes unanswered until the test releases them.
export function hold() {
  const held = [];
  const handler = (request, response) => {
    held.push({ request, response });
  };
  handler.held = held;
  handler.release = (how) => {
    for (const { request, response } of held.splice(0)) how(request, response);
  };
  return handler;
}

function makeCertificate() {
  const dir = mkdtempSync(join(tmpdir(), "vantle-web-"));
  try {
    execFileSync(
      "openssl",
      ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        .concat(["-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem"), "-days", "2", "-subj", "/CN=vantle-web-test"]),
      { stdio: "ignore" }
    );
    return { key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The fixture server. `server.probe` answers the loader page's HEAD probe of /favicon.ico on
// any host (default: status 200); `server.probes` lists the probes received.
export async function startServer() {
  const server = { probe: answer(200), probes: [], waiters: [] };
  const handle = (request, response) => {
    const host = (request.headers.host || "").replace(/:\d+$/, "");
    const url = new URL(request.url, `https://${request.headers.host}`);
    if (url.pathname === "/favicon.ico") {
      if (request.method !== "HEAD") {
        response.writeHead(404); // the browser's own icon request, not the page's probe
        response.end();
        return;
      }
      server.probes.push({ host: request.headers.host, url: request.url, method: request.method, headers: request.headers });
      server.waiters = server.waiters.filter((w) => !w());
      server.probe(request, response);
      return;
    }
    if (host === LOCAL_HOST && url.pathname === "/index.html") {
      response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      response.end(readFileSync(LOADER_PAGE));
      return;
    }
    if (url.pathname.startsWith("/page/") || `https://${request.headers.host}${request.url}` === PRODUCTION_URL) {
      response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      response.end(FIXTURE);
      return;
    }
    response.writeHead(404);
    response.end();
  };
  const plain = http.createServer(handle);
  const secure = https.createServer(makeCertificate(), handle);
  const sockets = new Set();
  // One port for both: a TLS connection starts with a handshake record (0x16).
  const front = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    socket.once("data", (chunk) => {
      socket.pause();
      socket.unshift(chunk);
      (chunk[0] === 0x16 ? secure : plain).emit("connection", socket);
      process.nextTick(() => socket.resume());
    });
  });
  await new Promise((done) => front.listen(0, "127.0.0.1", done));
  server.port = front.address().port;
  server.base = `http://127.0.0.1:${server.port}`;
  // Resolves once at least `count` probes have arrived.
  server.waitForProbes = (count) =>
    new Promise((done) => {
      const check = () => server.probes.length >= count && (done(), true);
      if (!check()) server.waiters.push(check);
    });
  server.reset = (probe = answer(200)) => {
    server.probe = probe;
    server.probes = [];
    server.waiters = [];
  };
  server.close = async () => {
    for (const socket of sockets) socket.destroy();
    await new Promise((done) => front.close(done));
  };
  return server;
}

// Chromium from Debian; Playwright starts it with a new, empty profile folder. Every host
// name resolves to the fixture server.
export async function launchBrowser(server) {
  return chromium.launch({
    executablePath: process.env.VANTLE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--host-resolver-rules=MAP * 127.0.0.1:${server.port}`,
    ],
  });
}

// A context that accepts the fixture server's own certificate.
export function newContext(browser, options = {}) {
  return browser.newContext({ ignoreHTTPSErrors: true, ...options });
}
