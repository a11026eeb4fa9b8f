// The user's disk for one run: a home folder with global skills (one reached through a
// symbolic link to a folder elsewhere), the folders the program keeps its data in, and a
// git repository with skills, instruction files and package manifests.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, realpathSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const sha256 = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');

export function skill(name, description, body = '') {
  return `---\nname: ${name}\ndescription: ${description}\n---\n\n# ${name}\n${body}`;
}

function write(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

export function git(repo, env, ...args) {
  return execFileSync('git', ['-C', repo, ...args], { env, encoding: 'utf8' });
}

export function createDisk() {
  const base = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'vantle-e2e-app-')));
  const home = path.join(base, 'home');
  const disk = {
    base,
    home,
    config: path.join(base, 'config'),
    data: path.join(base, 'data'),
    cache: path.join(base, 'cache'),
    elsewhere: path.join(base, 'elsewhere'),
    repo: path.join(base, 'work', 'repo'),
  };
  for (const folder of [disk.config, disk.data, disk.cache]) mkdirSync(folder, { recursive: true });
  // The person's desktop settings (read through GSETTINGS_BACKEND=keyfile): the folder
  // picker opens on the current folder, where a typed location is taken at once, rather
  // than on the list of recent files, where Enter on a typed folder does nothing.
  write(path.join(disk.config, 'glib-2.0', 'settings', 'keyfile'),
    "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");

  // Global skills: one in ".claude/skills", one in ".agents/skills" through a link.
  disk.alpha = path.join(home, '.claude', 'skills', 'alpha', 'SKILL.md');
  disk.alphaText = skill('alpha', 'Primera habilidad global');
  write(disk.alpha, disk.alphaText);
  write(path.join(home, '.claude', 'skills', 'alpha', 'notes.md'), 'notas\n');
  disk.claudeMd = path.join(home, '.claude', 'CLAUDE.md');
  write(disk.claudeMd, '# Instrucciones globales\n');
  disk.betaTarget = path.join(disk.elsewhere, 'beta');
  write(path.join(disk.betaTarget, 'SKILL.md'), skill('beta', 'Habilidad enlazada'));
  write(path.join(disk.betaTarget, 'run.sh'), 'echo beta\n');
  mkdirSync(path.join(home, '.agents', 'skills'), { recursive: true });
  disk.betaLink = path.join(home, '.agents', 'skills', 'beta');
  symlinkSync(disk.betaTarget, disk.betaLink);
  // The user's git identity, as the program's git will find it in the home folder.
  write(path.join(home, '.gitconfig'), '[user]\n\tname = Persona de Prueba\n\temail = persona@example.test\n');

  // A repository with skills in ".claude/skills" and the top-level "skills" folder.
  const repo = disk.repo;
  disk.gamma = path.join(repo, '.claude', 'skills', 'gamma', 'SKILL.md');
  disk.gammaText = skill('gamma', 'Habilidad del repo', '\nold line\n');
  write(disk.gamma, disk.gammaText);
  write(path.join(repo, 'skills', 'delta', 'SKILL.md'), skill('delta', 'Otra habilidad del repo'));
  write(path.join(repo, 'CLAUDE.md'), '# Repo\n');
  write(path.join(repo, 'AGENTS.md'), '# Agentes\n');
  write(path.join(repo, 'docs', 'guide.md'), '# Guía\n');
  write(path.join(repo, 'package.json'), JSON.stringify({
    name: 'skills-repo',
    version: '1.0.0',
    dependencies: { '@acme/ui': 'workspace:*', 'left-pad': '^1.3.0' },
    devDependencies: { Zed: '2.0.0', 'left-pad': '^0.0.1' },
  }, null, 2));
  write(path.join(repo, 'packages', 'ui', 'package.json'),
    JSON.stringify({ name: '@acme/ui', version: '2.0.0', dependencies: { 'left-pad': '^1.0.0' } }));
  write(path.join(repo, 'apps', 'web', 'package.json'), JSON.stringify({ name: 'web', version: '0.1.0' }));
  disk.gitEnv = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1' };
  execFileSync('git', ['init', '-q', '-b', 'main', repo], { env: disk.gitEnv });
  git(repo, disk.gitEnv, 'add', '-A');
  git(repo, disk.gitEnv, 'commit', '-q', '-m', 'Primer commit');
  return disk;
}
