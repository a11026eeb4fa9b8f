// Starting the program on the test's own X server and session bus (ctest runs every e2e
// test in lib/session.sh), the person who answers its dialogs, screenshots, and the steps
// of a run that name themselves when they fail.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, openSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PERSON = path.join(HERE, 'person.py');

export function settings() {
  const need = (name) => {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set (run this test through ctest)`);
    return value;
  };
  return {
    program: need('VANTLE_E2E_APP'),
    host: need('VANTLE_E2E_HOST'),
    cert: need('VANTLE_E2E_CERT'),
    key: need('VANTLE_E2E_KEY'),
    identifier: need('VANTLE_E2E_IDENTIFIER'),
    artifacts: need('VANTLE_E2E_ARTIFACTS'),
  };
}

export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The program is started as lib/vantle_e2e.py's Program starts it: HOME and the XDG
// folders on the run's disk (fixtures.mjs lays it out the same way), the accessibility
// bridge on, started in HOME, stopped with SIGTERM and then SIGKILL after STOP_MS. Its
// output goes to the artifacts folder, which outlives the disk.
const STOP_MS = 10000;

export function startProgram(config, disk, proxy) {
  mkdirSync(config.artifacts, { recursive: true });
  const log = openSync(path.join(config.artifacts, 'program.log'), 'w');
  const env = {
    ...process.env,
    HOME: disk.home,
    XDG_CONFIG_HOME: disk.config,
    XDG_DATA_HOME: disk.data,
    XDG_CACHE_HOME: disk.cache,
    LC_ALL: 'C.UTF-8',
    // The test build sends all its traffic through the stand-in's proxy.
    VANTLE_TEST_PROXY: proxy,
    // Desktop settings from a key file in the configuration folder (see fixtures.mjs).
    GSETTINGS_BACKEND: 'keyfile',
  };
  // The person finds the dialogs through the accessibility bridge.
  delete env.NO_AT_BRIDGE;
  delete env.GTK_A11Y;
  const child = spawn(config.program, [], { cwd: disk.home, env, stdio: ['ignore', log, log] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const running = { pid: child.pid, exited, end: null };
  exited.then((end) => {
    running.end = end;
  });
  return Object.assign(running, {
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const done = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), STOP_MS))]);
      if (done === null) child.kill('SIGKILL');
      await exited;
    },
  });
}

function run(file, args, timeout, children = new Set()) {
  return new Promise((resolve, reject) => {
    const child = execFile(file, args, { timeout, encoding: 'utf8' }, (error, stdout, stderr) => {
      children.delete(child);
      if (error) reject(new Error((stderr || '').trim() || error.message));
      else resolve(stdout);
    });
    children.add(child);
  });
}

// The person: every answer given through the accessibility bus or the keyboard. Waiting
// for a window of a program that has ended fails at once.
export function person(program) {
  const ended = program.exited.then((end) => {
    throw new Error(`the program has exited (${JSON.stringify(end)})`);
  });
  ended.catch(() => {});
  const children = new Set();
  const act = async (action, options = {}) => {
    const args = [PERSON, action, '--pid', String(program.pid)];
    for (const [key, value] of Object.entries(options)) args.push(`--${key}`, String(value));
    const seconds = Number(options.timeout ?? 20);
    const output = await Promise.race([run('/usr/bin/python3', args, (seconds + 15) * 1000, children), ended]);
    return JSON.parse(output);
  };
  return {
    dialog: (timeout = 20) => act('dialog', { timeout }),
    press: (label) => act('press', { label }),
    escape: (title) => act('escape', { title }),
    window: (title) => act('window', { title }),
    pick: (title, folder) => act('pick', { title, path: folder, timeout: 30 }),
    idle: (title) => act('idle', title ? { title } : {}),
    loader: (timeout = 45) => act('loader', { timeout }),
    key: (key, title) => act('key', title ? { key, title } : { key }),
    // Ends the person's waits that are still under way (after a call answered early).
    leave() {
      for (const child of children) child.kill();
    },
  };
}

export async function screenshot(config, name) {
  mkdirSync(config.artifacts, { recursive: true });
  const file = path.join(config.artifacts, `${name.replace(/[^A-Za-z0-9_.-]+/g, '_')}.png`);
  try {
    await run('import', ['-window', 'root', file], 20000);
    return file;
  } catch (error) {
    return `(no screenshot: ${error.message})`;
  }
}

// One step of the run. A failing step keeps a screenshot and names itself; a later step
// that needs it is skipped rather than left to time out.
export function steps(config, { program, onFailure = async () => {} }) {
  const failed = new Set();
  return (name, options, body) => {
    if (typeof options === 'function') [options, body] = [{}, options];
    const needs = options.needs ?? [];
    it(name, { timeout: options.timeout ?? 90000 }, async (t) => {
      const missing = needs.filter((need) => failed.has(need));
      if (missing.length > 0) {
        failed.add(name);
        t.skip(`needs the failed step "${missing.join('", "')}"`);
        return;
      }
      try {
        const end = program()?.end;
        if (end) throw new Error(`the program has exited (${JSON.stringify(end)}), see ${path.join(config.artifacts, 'program.log')}`);
        await body(t);
      } catch (error) {
        failed.add(name);
        const shot = await screenshot(config, name);
        await onFailure().catch(() => {});
        error.message = `step "${name}" failed (screenshot ${shot}): ${error.message}`;
        throw error;
      }
    });
  };
}
