// Writes the machine-readable copyright file of the app package: our own part, then every
// npm package whose code or fonts can end up in the embedded UI bundle, with its licence
// from the lock file and its licence text from node_modules. Fails when a package lacks
// either, so a new dependency cannot ship without its licence.
//
//   node copyright.mjs UI_DIR HEADER_FILE OUTPUT
import { readFileSync, readdirSync, writeFileSync, statSync } from 'node:fs';
import { join, relative, extname } from 'node:path';

const [uiDir, headerFile, output] = process.argv.slice(2);
if (!output) {
  console.error('usage: node copyright.mjs UI_DIR HEADER_FILE OUTPUT');
  process.exit(2);
}
const problems = [];
const lock = JSON.parse(readFileSync(join(uiDir, 'package-lock.json'), 'utf8'));

// --- The packages the UI's own sources reach: its imports and the fonts its CSS names. ---
const skipDirs = new Set(['node_modules', '.svelte-kit', 'build', 'static']);
const buildOnly = /(^|\/)(vite|svelte|vitest)\.config\.[jt]s$|\.test\.ts$/;
function* sourceFiles(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (!skipDirs.has(name) && !name.startsWith('.')) yield* sourceFiles(path);
    } else if (['.ts', '.js', '.svelte', '.css'].includes(extname(name))) {
      if (!buildOnly.test(relative(uiDir, path))) yield path;
    }
  }
}
const packageOf = (specifier) => {
  const parts = specifier.split('/');
  return specifier.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
};
const roots = new Set();
for (const file of sourceFiles(uiDir)) {
  const text = readFileSync(file, 'utf8');
  for (const [, spec] of text.matchAll(/(?:\bfrom|\bimport|@import)\s*\(?\s*['"]([^'"]+)['"]/g)) {
    // $app and $env are SvelteKit's runtime; other $ names are our own folders.
    if (spec.startsWith('$app/') || spec.startsWith('$env/')) roots.add('@sveltejs/kit');
    else if (!/^[.$/]|^node:/.test(spec)) roots.add(packageOf(spec));
  }
  for (const [, path] of text.matchAll(/node_modules\/((?:@[^/'"]+\/)?[^/'"]+)\//g)) roots.add(path);
}
// SvelteKit's client runtime is always in the bundle, imported or not.
roots.add('@sveltejs/kit');

// --- Their runtime dependencies, resolved the way Node resolves them. -------------------
const entries = lock.packages;
function resolve(fromPath, name) {
  let base = fromPath;
  for (;;) {
    const candidate = (base ? base + '/' : '') + 'node_modules/' + name;
    if (entries[candidate]) return candidate;
    if (!base) return null;
    const cut = base.lastIndexOf('/node_modules/');
    base = cut < 0 ? '' : base.slice(0, cut);
  }
}
const reached = new Map(); // lock path → entry
const queue = [];
for (const name of roots) {
  const path = resolve('', name);
  if (!path) problems.push(`${name} is imported by the UI but missing from the lock file`);
  else queue.push(path);
}
while (queue.length) {
  const path = queue.pop();
  if (reached.has(path)) continue;
  const entry = entries[path];
  reached.set(path, entry);
  for (const dep of Object.keys({ ...entry.dependencies, ...entry.optionalDependencies })) {
    const target = resolve(path, dep);
    if (target) queue.push(target);
    else if (!entry.optionalDependencies?.[dep]) problems.push(`${path} needs ${dep}, not in the lock file`);
  }
}

// --- Licences. -------------------------------------------------------------------------
const licenceFile = (dir) => {
  let names = [];
  try {
    names = readdirSync(dir);
  } catch {
    return null;
  }
  const name = names.find((n) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(n));
  return name ? readFileSync(join(dir, name), 'utf8') : null;
};
const isCopyrightLine = (line) => /^\s*(copyright\s*(\(c\)|©|\d{4})|\(c\)\s*\d|©)/i.test(line);
// "(MIT OR Apache-2.0)" → "MIT or Apache-2.0", as the copyright format writes it.
const debianLicence = (spdx) => spdx.replace(/[()]/g, '').replace(/ OR /g, ' or ').replace(/ AND /g, ' and ');

const authorOf = (dir) => {
  try {
    const author = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).author;
    return typeof author === 'string' ? author : author?.name;
  } catch {
    return undefined;
  }
};

const packages = [];
for (const [path, entry] of reached) {
  const name = entry.name ?? path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
  if (!entry.license) {
    problems.push(`${name} ${entry.version} has no licence in the lock file`);
    continue;
  }
  const text = licenceFile(join(uiDir, path));
  const holders = (text ?? '')
    .split('\n')
    .filter(isCopyrightLine)
    .map((l) => l.trim().replace(/^copyright\s*/i, ''))
    .slice(0, 3);
  if (!holders.length) holders.push(authorOf(join(uiDir, path)) ?? `the ${name} authors`);
  packages.push({ name, path, version: entry.version, licence: debianLicence(entry.license), holders, text });
}
// A package without a licence file is fine only under a single licence whose text
// another package brings.
const withText = new Set(packages.filter((p) => p.text).map((p) => p.licence));
for (const p of packages) {
  if (!p.text && !withText.has(p.licence)) {
    problems.push(`${p.name} ${p.version} (${p.licence}) ships no licence text in ${p.path}`);
  }
}
if (problems.length) {
  console.error('copyright: cannot account for every bundled package:\n  ' + problems.join('\n  '));
  process.exit(1);
}
packages.sort((a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version));

// Each licence's text once, taken from the first package that carries only that licence.
const texts = new Map();
for (const p of packages) {
  if (!p.text || / or | and /.test(p.licence) || texts.has(p.licence)) continue;
  const lines = p.text.replace(/\r/g, '').split('\n');
  const body = lines.filter((l) => !isCopyrightLine(l)).join('\n').trim();
  texts.set(p.licence, body.replace(/^#+\s.*\n+/, ''));
}
for (const p of packages) {
  for (const short of p.licence.split(/ or | and /)) {
    if (!texts.has(short) && p.text) texts.set(short, p.text.replace(/\r/g, '').trim());
  }
}

// Licences that every Debian system carries are referred to, not copied.
const common = new Set(['Apache-2.0', 'CC0-1.0', 'MPL-1.1', 'MPL-2.0', 'GFDL-1.3', 'LGPL-2.1', 'LGPL-3', 'GPL-2', 'GPL-3']);
for (const short of texts.keys()) {
  if (common.has(short)) {
    texts.set(short, `On Debian systems, the complete text of this licence is in\n/usr/share/common-licenses/${short}.`);
  }
}

const field = (text) =>
  text.split('\n').map((l) => (l.trim() === '' ? ' .' : ' ' + l.replace(/\s+$/, ''))).join('\n');
let out = readFileSync(headerFile, 'utf8').trimEnd() + '\n';
for (const p of packages) {
  out += `\nFiles: ui/${p.path}/*\n`;
  out += `Comment: ${p.name} ${p.version}, compiled into the UI bundle\n`;
  out += `Copyright: ${p.holders.join('\n ')}\n`;
  out += `License: ${p.licence}\n`;
}
for (const [short, text] of [...texts].sort(([a], [b]) => a.localeCompare(b))) {
  out += `\nLicense: ${short}\n${field(text)}\n`;
}
writeFileSync(output, out);
