'use strict';
// What the contract suites look at: the addon's view of a device, the on-disc sync
// attributes, conflict copies, and Syncthing's record of each file.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { waitFor } = require('./cluster');

// The `user.*` attributes of an item (not following links): {name: value}.
function xattrs(file) {
  let out;
  try {
    out = execFileSync('getfattr', ['-h', '-d', '-m', '^user\\.', '--absolute-names', '-e', 'text', file], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch {
    return null;
  }
  const attrs = {};
  for (const line of out.split('\n')) {
    const m = /^(user\.[^=]+)="(.*)"$/.exec(line);
    if (m) attrs[m[1]] = m[2];
  }
  return attrs;
}

const placeholderOf = (file) => path.join(path.dirname(file), `.${path.basename(file)}.icloud`);

// The addon's listing of a container's Documents folder, keyed by path relative to it.
async function listing(addon, device, container) {
  const dir = path.join(device.container(container), 'Documents');
  const entries = await addon.call('list', dir);
  const byRel = {};
  for (const e of entries) byRel[path.relative(dir, e.path)] = e;
  return byRel;
}

async function entry(addon, device, container, rel) {
  return (await listing(addon, device, container))[rel] || null;
}

// Waits until the addon on `device` lists `rel` matching every field of `expected`.
async function waitEntry(addon, device, container, rel, expected, opts = {}) {
  return waitFor(async () => {
    const e = await entry(addon, device, container, rel);
    return e && Object.entries(expected).every(([k, v]) => e[k] === v) && e;
  }, { what: `${device.name} listing ${rel} as ${JSON.stringify(expected)}`, timeoutMs: 90000, ...opts });
}

// Every regular file below `dir` (Syncthing's own folders and temporary files left out):
// relative name -> path.
function filesBelow(dir) {
  const found = {};
  const walk = (d) => {
    let entries;
    try {
      entries = fs.readdirSync(d, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      if (e.name === '.stfolder' || e.name === '.stversions') continue;
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && !/^\.syncthing\..*\.tmp$/.test(e.name)) found[path.relative(dir, p)] = p;
    }
  };
  walk(dir);
  return found;
}

// Conflict copies anywhere below a folder (Syncthing names them *.sync-conflict-*).
function conflictCopies(dir) {
  return Object.keys(filesBelow(dir))
    .filter((rel) => path.basename(rel).includes('.sync-conflict-'))
    .sort();
}

// Syncthing's record of every file of a folder on a device, from its global tree:
// name -> {version, deleted, local}. Conflict copies and deletions show up as changes.
async function versions(device, folder) {
  const names = [];
  const walk = (entries, prefix) => {
    for (const e of entries || []) {
      const p = prefix ? `${prefix}/${e.name}` : e.name;
      if (e.type === 'FILE_INFO_TYPE_DIRECTORY') walk(e.children, p);
      else names.push(p);
    }
  };
  walk(await device.rest('GET', `/rest/db/browse?folder=${encodeURIComponent(folder)}&levels=64`), '');
  const records = {};
  for (const name of names.sort()) {
    const f = await device.fileInfo(folder, name);
    records[name] = { version: JSON.stringify(f.global.version), deleted: f.global.deleted, local: JSON.stringify(f.local.version) };
  }
  return records;
}

// Every device idle with nothing to pull, and each sees every other as complete. (A
// device that ignores a file counts as complete: that is Syncthing's view.)
async function waitInSync(devices, folder, opts = {}) {
  for (const d of devices) await d.waitIdle(folder, opts);
  await waitFor(async () => {
    for (const d of devices) {
      for (const o of devices) {
        if (o === d) continue;
        const r = await d.rest('GET', `/rest/db/completion?folder=${encodeURIComponent(folder)}&device=${o.id}`);
        if (r.completion !== 100 || r.needItems !== 0) return false;
      }
    }
    return true;
  }, { what: `${folder} in sync on ${devices.map((d) => d.name).join(', ')}`, timeoutMs: 120000, ...opts });
}

module.exports = { xattrs, placeholderOf, listing, entry, waitEntry, filesBelow, conflictCopies, versions, waitInSync };

// Checks that `probe` stays true for `ms` (sampling): for what must NOT happen, once
// whatever would make it happen has been given its chance.
async function holds(probe, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await probe();
    if (!v) throw new Error(`no longer true: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

module.exports.holds = holds;
