// End to end: the stand-in production web application, inside the real program's window,
// drives the nine skills commands over the real bridge while a person answers the dialogs.
// Run it with `ctest --test-dir build -R e2e_app_skills`; a failing step leaves its
// screenshot and the program's output in build/e2e/artifacts/e2e_app_skills/.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';

import { createDisk, git, sha256, skill } from './fixtures.mjs';
import { person, settings, startProgram, steps, withTimeout } from './harness.mjs';
import { StandIn } from './standin.mjs';

const config = settings();
const PRODUCTION_URL = `https://${config.host}/dashboard`;
const ANSWER_MS = 20000;
const CANCELLED = 'Cancelado: no se permitió el cambio en este equipo';
const SAVE_TITLE = '¿Guardar este archivo?';
const COMMIT_TITLE = '¿Hacer commit de este archivo?';
const PICKER_TITLE = 'Elige la carpeta de un repo con skills';
const BUTTONS = ['Permitir', 'Permitir hasta cerrar la app', 'Cancelar'];
const MAIN_TITLE = 'Vantle';

const disk = createDisk();
const standin = new StandIn({ cert: config.cert, key: config.key, host: config.host });
let program;
let you;
// A page of another origin, which the window never shows: plain HTTP on the local asset host.
const OUTSIDE = 'http://vantle.localhost';

const saveMessage = (file) => `La página de Vantle quiere escribir en:\n\n${file}\n\nSi no lo pediste tú, cancela.`;
const read = (file) => readFileSync(file, 'utf8');
const rootsFile = () => path.join(disk.config, config.identifier, 'skills-roots.json');

function entryOf(file, { kind = 'skill', name, description = null, files = [], link = null, repo = null }) {
  const real = link ? path.join(link, path.basename(file)) : file;
  const stat = statSync(real);
  return {
    path: file,
    dir: path.dirname(file),
    kind,
    name,
    description,
    frontmatterError: null,
    isLink: link !== null,
    linkTarget: link,
    realPath: real,
    size: stat.size,
    modified: Math.floor(stat.mtimeMs),
    repo,
    files,
  };
}

function rootInfo(folder, kind, builtin = kind === 'global') {
  return { path: folder, kind, builtin, exists: true };
}

// One command from the dashboard; answers the page's report ({ ok, value } or { ok, error }).
function call(command, args = {}) {
  return withTimeout(standin.call(command, args), ANSWER_MS, `answer to ${command}`);
}

async function value(command, args = {}) {
  const report = await call(command, args);
  assert.equal(report.ok, true, `${command} failed: ${report.error}`);
  return report.value;
}

async function refusal(command, args = {}) {
  const report = await call(command, args);
  assert.equal(report.ok, false, `${command} answered ${JSON.stringify(report.value)}`);
  return report.error;
}

// A call that must be answered without any dialog: one left open would hold the answer back.
async function withoutDialog(command, args) {
  const pending = standin.call(command, args);
  try {
    return await withTimeout(pending, ANSWER_MS, `answer to ${command} without a dialog`);
  } catch (error) {
    const open = await you.idle(PICKER_TITLE);
    throw new Error(`${error.message}; open now: ${JSON.stringify(open)}`);
  }
}

// What the person does while a call is pending; a call that answers first showed no dialog.
async function whilePending(pending, what, action) {
  const early = pending.then((report) => ({ early: report }), () => ({ early: null }));
  const done = await Promise.race([action().then((result) => ({ result })), early]);
  if ('early' in done) throw new Error(`${what}: the call answered with no dialog shown: ${JSON.stringify(done.early)}`);
  return done.result;
}

async function expectSaveDialog(pending, file) {
  const dialog = await whilePending(pending, 'skills_save', () => you.dialog());
  assert.ok(dialog.windows.includes(SAVE_TITLE), `dialog windows ${JSON.stringify(dialog.windows)}`);
  assert.equal(dialog.parents[SAVE_TITLE], MAIN_TITLE, 'the dialog belongs to the main window');
  assert.equal(dialog.icon, true, 'the dialog shows its warning icon');
  assert.equal(dialog.message, saveMessage(file));
  assert.deepEqual(dialog.buttons, BUTTONS);
}

const step = steps(config, {
  program: () => program,
  onFailure: async () => {
    // Leave no dialog open behind a failed step: it would hold the write lock for the next ones.
    const open = await you.idle(PICKER_TITLE);
    if (open.dialogs.length > 0) await you.press('Cancelar');
    if (open.pickers.length > 0) await you.escape(PICKER_TITLE);
  },
});

describe('the stand-in application drives the skills commands through the real program', () => {
  before(async () => {
    // The application's host starts down: the loader page must show its offline view.
    const proxy = await standin.start();
    program = startProgram(config, disk, proxy);
    you = person(program);
  });

  after(async () => {
    you?.leave();
    if (program) await program.stop();
    await standin.close();
    rmSync(disk.base, { recursive: true, force: true });
  });

  const OFFLINE = 'the loader page shows the offline view while the server is down';
  step(OFFLINE, async () => {
    const view = await you.loader();
    assert.deepEqual(view.headings, ['Sin conexión']);
    assert.ok(view.paragraphs.includes(`No se pudo conectar con ${config.host}. Revisa tu conexión a internet.`),
      JSON.stringify(view.paragraphs));
    assert.equal(view.button, 'Reintentar');
    assert.equal(view.focused, true, 'the focus is on "Reintentar"');
  });

  const DASHBOARD = '"Reintentar" reaches the dashboard once the server is back';
  step(DASHBOARD, { needs: [OFFLINE] }, async () => {
    // Press well before the loader's own retry, 15 s after the last failed attempt.
    const attempt = (e) => e.host === config.host;
    const last = () => Math.max(...standin.events.filter((e) => e.kind === 'refused' && attempt(e)).map((e) => e.at));
    if (Date.now() - last() > 8000) await standin.waitFor('refused', attempt, { since: Date.now(), timeout: 20000 });
    standin.up();
    const pressed = Date.now();
    await you.key('Return');
    const probe = await standin.waitFor('probe', () => true, { since: pressed, timeout: 10000 });
    assert.ok(probe.at - last() < 14000, 'the probe came from the button, not from the automatic retry');
    const hello = await standin.waitFor('hello', () => true, { since: pressed, timeout: 20000 });
    assert.equal(hello.page.href, PRODUCTION_URL);
    assert.equal(hello.page.bridge, 'object');
    assert.notEqual(hello.page.desktop, null, 'the application page has __VANTLE_DESKTOP__');
  });

  const claudeRoot = path.join(disk.home, '.claude', 'skills');
  const agentsRoot = path.join(disk.home, '.agents', 'skills');

  step('skills_roots and skills_list on the home folder, one skill through a link', { needs: [DASHBOARD] }, async () => {
    const roots = await value('skills_roots');
    assert.deepEqual(roots, [rootInfo(claudeRoot, 'global'), rootInfo(agentsRoot, 'global')]);
    assert.deepEqual(Object.keys(roots[0]), ['path', 'kind', 'builtin', 'exists']);

    const listing = await value('skills_list');
    assert.deepEqual(listing, [
      {
        root: rootInfo(claudeRoot, 'global'),
        entries: [
          entryOf(disk.claudeMd, { kind: 'claude_md', name: 'CLAUDE.md' }),
          entryOf(disk.alpha, { name: 'alpha', description: 'Primera habilidad global', files: ['notes.md'] }),
        ],
      },
      {
        root: rootInfo(agentsRoot, 'global'),
        entries: [
          entryOf(path.join(disk.betaLink, 'SKILL.md'), {
            name: 'beta', description: 'Habilidad enlazada', files: ['run.sh'], link: disk.betaTarget,
          }),
        ],
      },
    ]);
    assert.deepEqual(Object.keys(listing[0]), ['root', 'entries']);
    assert.deepEqual(Object.keys(listing[0].entries[1]), [
      'path', 'dir', 'kind', 'name', 'description', 'frontmatterError', 'isLink', 'linkTarget', 'realPath',
      'size', 'modified', 'repo', 'files',
    ]);
  });

  const ADDED = 'skills_add_root answered in the folder picker, then skills_list shows its skills';
  step(ADDED, { needs: [DASHBOARD] }, async () => {
    const pending = standin.call('skills_add_root');
    await whilePending(pending, 'skills_add_root', () => you.window(PICKER_TITLE));
    await you.pick(PICKER_TITLE, disk.repo);
    const report = await withTimeout(pending, ANSWER_MS, 'answer to skills_add_root');
    assert.equal(report.ok, true, report.error);
    assert.deepEqual(report.value, rootInfo(disk.repo, 'repo'));
    assert.deepEqual(JSON.parse(read(rootsFile())), { repos: [disk.repo] });

    const listing = await value('skills_list');
    assert.equal(listing.length, 3);
    assert.deepEqual(listing[2].root, rootInfo(disk.repo, 'repo'));
    assert.deepEqual(listing[2].entries, [
      entryOf(path.join(disk.repo, 'CLAUDE.md'), { kind: 'claude_md', name: 'CLAUDE.md', repo: disk.repo }),
      entryOf(path.join(disk.repo, 'AGENTS.md'), { kind: 'agents_md', name: 'AGENTS.md', repo: disk.repo }),
      entryOf(disk.gamma, { name: 'gamma', description: 'Habilidad del repo', repo: disk.repo }),
      entryOf(path.join(disk.repo, 'skills', 'delta', 'SKILL.md'), {
        name: 'delta', description: 'Otra habilidad del repo', repo: disk.repo,
      }),
    ]);
  });

  // The global skill outside any repository, as each save leaves it.
  const alpha = { text: disk.alphaText };
  const backup = `${disk.alpha}.bak`;
  const SAVED_ONCE = '"Permitir" writes the file and its .bak copy';

  step('skills_read, then "Cancelar" and Escape write nothing', { needs: [DASHBOARD] }, async () => {
    const file = await value('skills_read', { path: disk.alpha });
    const stat = statSync(disk.alpha);
    assert.deepEqual(file, {
      path: disk.alpha,
      realPath: disk.alpha,
      content: disk.alphaText,
      hash: sha256(disk.alphaText),
      size: stat.size,
      modified: Math.floor(stat.mtimeMs),
      kind: 'skill',
      scope: 'global',
      root: claudeRoot,
      isLink: false,
      linkTarget: null,
      repo: null,
      writable: true,
      original: false,
      linkedFrom: [],
    });
    assert.deepEqual(Object.keys(file), [
      'path', 'realPath', 'content', 'hash', 'size', 'modified', 'kind', 'scope', 'root', 'isLink', 'linkTarget',
      'repo', 'writable', 'original', 'linkedFrom',
    ]);

    const change = { path: disk.alpha, content: skill('alpha', 'Cambio rechazado'), expectedHash: file.hash };
    for (const answer of ['Cancelar', 'Escape']) {
      const pending = standin.call('skills_save', change);
      await expectSaveDialog(pending, disk.alpha);
      if (answer === 'Escape') await you.escape(SAVE_TITLE);
      else await you.press(answer);
      const report = await withTimeout(pending, ANSWER_MS, `answer to skills_save after ${answer}`);
      assert.deepEqual(report, { id: report.id, ok: false, error: CANCELLED, thrown: false }, answer);
      assert.equal(read(disk.alpha), disk.alphaText, `${answer} leaves the file`);
      assert.equal(existsSync(backup), false, `${answer} makes no .bak copy`);
    }
  });

  const saved = (content, extra = {}) => ({
    status: 'saved', realPath: disk.alpha, hash: sha256(content), error: null, diskContent: null, diskHash: null,
    repo: null, relPath: null, diff: null, backup, ...extra,
  });

  step(SAVED_ONCE, { needs: [DASHBOARD] }, async () => {
    const content = skill('alpha', 'Guardada con Permitir');
    const pending = standin.call('skills_save', { path: disk.alpha, content, expectedHash: sha256(alpha.text) });
    await expectSaveDialog(pending, disk.alpha);
    await you.press('Permitir');
    const report = await withTimeout(pending, ANSWER_MS, 'answer to skills_save');
    assert.equal(report.ok, true, report.error);
    assert.deepEqual(report.value, saved(content));
    assert.deepEqual(Object.keys(report.value), [
      'status', 'realPath', 'hash', 'error', 'diskContent', 'diskHash', 'repo', 'relPath', 'diff', 'backup',
    ]);
    assert.equal(read(disk.alpha), content);
    assert.equal(read(backup), alpha.text);
    assert.deepEqual(readdirSync(path.dirname(disk.alpha)).filter((name) => name.endsWith('.vantle-tmp')), []);
    alpha.text = content;
  });

  const GRANTED = 'after "Permitir hasta cerrar la app" the next save shows no dialog';
  step(GRANTED, { needs: [SAVED_ONCE] }, async () => {
    const second = skill('alpha', 'Permitida hasta cerrar');
    const pending = standin.call('skills_save', { path: disk.alpha, content: second, expectedHash: sha256(alpha.text) });
    await expectSaveDialog(pending, disk.alpha);
    await you.press('Permitir hasta cerrar la app');
    const report = await withTimeout(pending, ANSWER_MS, 'answer to skills_save');
    assert.deepEqual(report.value, saved(second), report.error);
    assert.equal(read(backup), alpha.text);
    alpha.text = second;

    const third = skill('alpha', 'Sin diálogo');
    const quiet = await withoutDialog('skills_save', { path: disk.alpha, content: third, expectedHash: sha256(second) });
    assert.deepEqual(quiet.value, saved(third), quiet.error);
    assert.deepEqual((await you.idle()).dialogs, []);
    assert.equal(read(disk.alpha), third);
    assert.equal(read(backup), second, 'the .bak copy holds the text from before the last save');
    alpha.text = third;
  });

  step('a stale hash answers "conflict" and an invalid frontmatter "invalid"', { needs: [SAVED_ONCE] }, async () => {
    const none = { hash: null, error: null, diskContent: null, diskHash: null, repo: null, relPath: null, diff: null, backup: null };
    const stale = await withoutDialog('skills_save', {
      path: disk.alpha, content: skill('alpha', 'Sobre un texto viejo'), expectedHash: sha256(disk.alphaText),
    });
    assert.deepEqual(stale.value, {
      ...none, status: 'conflict', realPath: disk.alpha, diskContent: alpha.text, diskHash: sha256(alpha.text),
    });

    const invalid = await withoutDialog('skills_save', {
      path: disk.alpha, content: '---\ndescription: sin nombre\n---\n', expectedHash: sha256(alpha.text),
    });
    assert.deepEqual(invalid.value, {
      ...none, status: 'invalid', realPath: disk.alpha, error: 'Al frontmatter le falta: name',
    });
    assert.equal(read(disk.alpha), alpha.text, 'neither answer writes');
  });

  const gammaRel = '.claude/skills/gamma/SKILL.md';
  const REPO_SAVED = 'skills_save inside the repository answers the diff';
  step(REPO_SAVED, { needs: [ADDED] }, async () => {
    const file = await value('skills_read', { path: disk.gamma });
    assert.equal(file.repo, disk.repo);
    assert.equal(file.scope, 'repo');
    const content = skill('gamma', 'Habilidad del repo', '\nnew line\n');
    const pending = standin.call('skills_save', { path: disk.gamma, content, expectedHash: file.hash });
    const dialog = await whilePending(pending, 'skills_save', () => you.dialog());
    assert.equal(dialog.message, saveMessage(disk.gamma));
    await you.press('Permitir');
    const report = await withTimeout(pending, ANSWER_MS, 'answer to skills_save');
    assert.equal(report.ok, true, report.error);
    const { diff, ...rest } = report.value;
    assert.deepEqual(rest, {
      status: 'saved', realPath: disk.gamma, hash: sha256(content), error: null, diskContent: null, diskHash: null,
      repo: disk.repo, relPath: gammaRel, backup: null,
    });
    assert.equal(diff, git(disk.repo, disk.gitEnv, 'diff', '--no-color', '--no-ext-diff', 'HEAD', '--', gammaRel));
    assert.match(diff, /^-old line$/m);
    assert.match(diff, /^\+new line$/m);
    assert.equal(read(disk.gamma), content);
    assert.equal(existsSync(`${disk.gamma}.bak`), false, 'no .bak copy inside a repository');
  });

  step('skills_commit shows the preview and commits with the page\'s message', { needs: [REPO_SAVED] }, async () => {
    // Blanks around the message are trimmed; the preview stops at 300 code points.
    const message = `Actualiza gamma\n\n${'ñ'.repeat(400)}`;
    const pending = standin.call('skills_commit', { path: disk.gamma, message: `  ${message}\n \n` });
    const dialog = await whilePending(pending, 'skills_commit', () => you.dialog());
    assert.ok(dialog.windows.includes(COMMIT_TITLE), `dialog windows ${JSON.stringify(dialog.windows)}`);
    assert.equal(dialog.parents[COMMIT_TITLE], MAIN_TITLE, 'the dialog belongs to the main window');
    assert.equal(dialog.icon, true, 'the dialog shows its warning icon');
    assert.equal(dialog.message,
      `La página de Vantle quiere hacer commit en el repo:\n${disk.repo}\n\n1 archivo: ${gammaRel}\n\n` +
      `Mensaje:\n${[...message].slice(0, 300).join('')}…\n\nSi no lo pediste tú, cancela.`);
    assert.deepEqual(dialog.buttons, BUTTONS);
    await you.press('Permitir');
    const report = await withTimeout(pending, ANSWER_MS, 'answer to skills_commit');
    assert.equal(report.ok, true, report.error);
    const short = git(disk.repo, disk.gitEnv, 'rev-parse', '--short', 'HEAD').trim();
    assert.deepEqual(report.value, {
      repo: disk.repo, relPath: gammaRel, commit: short, summary: `[main ${short}] Actualiza gamma`,
    });
    assert.equal(git(disk.repo, disk.gitEnv, 'log', '-1', '--format=%B').trimEnd(), message);
    assert.equal(git(disk.repo, disk.gitEnv, 'show', '--name-only', '--format=', 'HEAD').trim(), gammaRel);
    assert.equal(git(disk.repo, disk.gitEnv, 'status', '--porcelain'), '');
  });

  step('skills_check_paths and skills_repo_packages on the repository', { needs: [ADDED] }, async () => {
    const refs = [' ./docs/guide.md ', 'skills/delta', 'docs/missing.md', '../work', '/etc/hostname', '.'];
    const checks = await value('skills_check_paths', { path: disk.gamma, refs });
    assert.deepEqual(checks, [
      { reference: ' ./docs/guide.md ', exists: true },
      { reference: 'skills/delta', exists: true },
      { reference: 'docs/missing.md', exists: false },
      { reference: '../work', exists: null },
      { reference: '/etc/hostname', exists: null },
      { reference: '.', exists: true },
    ]);

    const packages = await value('skills_repo_packages', { path: disk.gamma });
    assert.deepEqual(packages, {
      '@acme/ui': 'workspace:*', Zed: '2.0.0', 'left-pad': '^1.3.0', 'skills-repo': '1.0.0', web: '0.1.0',
    });
    assert.deepEqual(Object.keys(packages), ['@acme/ui', 'Zed', 'left-pad', 'skills-repo', 'web']);
  });

  step('skills_remove_root takes the repository away', { needs: [ADDED] }, async () => {
    assert.equal(await value('skills_remove_root', { path: disk.repo }), null);
    assert.deepEqual(JSON.parse(read(rootsFile())), { repos: [] });
    assert.deepEqual(await value('skills_roots'), [rootInfo(claudeRoot, 'global'), rootInfo(agentsRoot, 'global')]);
    assert.equal(await refusal('skills_read', { path: disk.gamma }),
      `Fuera de las carpetas autorizadas: ${disk.gamma}. Añade el repo en «Carpetas» o elige otro archivo.`);
  });

  step('a page of another origin never shows in the window', { needs: [SAVED_ONCE] }, async () => {
    // The grant for this file would let an admitted save through without a dialog, were
    // the page shown and its calls admitted.
    const onDisk = read(disk.alpha);
    const plan = [
      { command: 'skills_roots', args: {} },
      { command: 'skills_save', args: { path: disk.alpha, content: skill('alpha', 'Desde fuera'), expectedHash: sha256(onDisk) } },
    ];
    const since = Date.now();
    const url = `${OUTSIDE}/outside?plan=${encodeURIComponent(JSON.stringify(plan))}&back=${encodeURIComponent(PRODUCTION_URL)}`;
    standin.navigate(url);
    // The dashboard takes this call only after its navigation was refused, before any request.
    assert.ok(Array.isArray(await value('skills_roots')), 'the application itself still calls');
    assert.deepEqual(standin.events.filter((e) => e.kind === 'outside-page' && e.at >= since), [],
      'the outside page was asked for');
    assert.equal(read(disk.alpha), onDisk, 'nothing was written');
    assert.deepEqual((await you.idle()).dialogs, []);
  });
});
