'use strict';
// Three devices with an agent each, links going down and up (connections paused over
// REST), and on every device random writes, evictions, download requests and writes over
// placeholders, for a bounded number of actions. Seeded: the seed is printed first, and
// ORVO_CHAOS_SEED=<seed> replays the same actions (timing may still differ).
//
// What must hold:
// - every version a user wrote exists at each check point and at the end on some device,
//   as the file or as a conflict copy, unless a device that held it later wrote over it
//   (a write over a placeholder replaces what that device evicted). A version lost at a
//   name where the agent took no part since it was written (no eviction, download or
//   write over a placeholder) is Syncthing's own doing, printed and set apart: three
//   devices writing a new name within one second can lose one in Syncthing 1.19. So is
//   a loss where Syncthing logged dropping one of two conflict copies made under the same
//   name (same second, same device id: Syncthing keeps one);
// - at every check point (links up, Syncthing in sync), a file marked uploaded has those
//   very bytes on another device (attribute and bytes read together);
// - at the end, after every placeholder was downloaded again: no set-aside file, no exact
//   ignore line and no placeholder is left, and every device holds the same files.
//
// ORVO_CHAOS_ACTIONS sets the number of actions (default 80).
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Cluster, waitFor, agentBinary } = require('./cluster');
const { xattrs, placeholderOf, filesBelow, waitInSync } = require('./observe');

const skip = agentBinary() ? false : 'orvo-sync-agent is not built';
const C = 'docs';
const NAMES = ['a.txt', 'b.md', 'c', 'd.txt', 'e.txt'];
const ACTIONS = Number(process.env.ORVO_CHAOS_ACTIONS) || 80;
const SEED = process.env.ORVO_CHAOS_SEED ? Number(process.env.ORVO_CHAOS_SEED) : crypto.randomInt(2 ** 31);

// mulberry32: small and good enough to pick actions.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const hash = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

function readOrNull(file) {
  try {
    return fs.readFileSync(file);
  } catch {
    return null;
  }
}

test.describe(`chaos on three devices (seed ${SEED})`, { skip }, () => {
  let c;
  let addons;
  let passed = false;
  const log = [];
  const say = (line) => {
    log.push(line);
    if (process.env.ORVO_CHAOS_VERBOSE) process.stderr.write(line + '\n');
  };

  test.before(async () => {
    process.stderr.write(`chaos seed ${SEED}: replay with ORVO_CHAOS_SEED=${SEED}\n`);
    c = await Cluster.start({
      devices: 3,
      // Every conflict copy kept: the check looks for every version.
      folders: [{ id: C, devices: [0, 1, 2], settings: { maxConflicts: -1 } }],
      agents: true,
    });
    addons = await Promise.all(c.devices.map((d) => d.addon()));
    await Promise.all(c.devices.map((d) => waitFor(() => fs.existsSync(`${d.cloudRoot}/.identity`), { what: `${d.name} signed in` })));
  });
  // A failed run keeps its folders (each device's logs) to be looked at.
  test.after(() => c && c.stop({ keep: !passed }));

  test('no version is lost and uploaded never stands on bytes no other device holds', { timeout: 420000 }, async () => {
    const rand = random(SEED);
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const devices = c.devices;
    const docsOf = (d) => path.join(d.container(C), 'Documents');
    // Every version written: {tag, hash, device, name}; superseded ones are those a device
    // wrote over while it held them as its file.
    const written = [];
    const superseded = new Set();
    // What each device last held at a name before evicting it: a write over the
    // placeholder replaces that version knowingly (and only that one). A set of hashes:
    // when Syncthing brought another version while `evict` ran, either may have gone.
    const heldBeforeEviction = new Map();
    // The last action at which the agent took part at a name (an eviction, a download
    // request, a write over a placeholder): a version lost where it never did is
    // Syncthing's own doing (e.g. three devices writing a name within one second).
    const agentActions = new Map();
    const touched = (name, k) => agentActions.set(name, k);
    const syncthingsOwn = new Set();
    const down = new Set(); // "i-j" pairs whose link is paused

    const pairKey = (i, j) => (i < j ? `${i}-${j}` : `${j}-${i}`);
    async function setLink(i, j, up) {
      const verb = up ? 'resume' : 'pause';
      await devices[i].rest('POST', `/rest/system/${verb}?device=${devices[j].id}`);
      await devices[j].rest('POST', `/rest/system/${verb}?device=${devices[i].id}`);
      if (up) down.delete(pairKey(i, j));
      else down.add(pairKey(i, j));
    }
    async function allLinksUp() {
      for (const key of [...down]) {
        const [i, j] = key.split('-').map(Number);
        await setLink(i, j, true);
      }
      await c.waitAllConnected();
    }

    async function write(di, name, k) {
      const d = devices[di];
      const file = path.join(docsOf(d), name);
      // A user writes over what they see. While Syncthing is about to bring a newer
      // version, what is read here may not be what the write replaces: no write then.
      if (fs.existsSync(file)) {
        const info = await d.fileInfo(C, `Documents/${name}`).catch(() => null);
        if (info && JSON.stringify(info.local.version) !== JSON.stringify(info.global.version)) {
          return 'skipped: a newer version is on its way';
        }
      }
      const before = readOrNull(file);
      if (before) superseded.add(hash(before));
      else if (fs.existsSync(placeholderOf(file))) {
        touched(name, k);
        for (const h of heldBeforeEviction.get(`${di} ${name}`) || []) superseded.add(h);
      }
      const bytes = Buffer.from(`seed ${SEED} action ${k} device ${di} ${name} ${crypto.randomBytes(8).toString('hex')}\n`);
      written.push({ k, tag: `action ${k} (${d.name} writes ${name}${before ? '' : fs.existsSync(placeholderOf(file)) ? ' over its placeholder' : ''})`, hash: hash(bytes), device: di, name });
      await addons[di].call('writeFile', file, bytes);
      return 'written';
    }
    async function evict(di, name, k) {
      const d = devices[di];
      const file = path.join(docsOf(d), name);
      const stat = fs.statSync(file, { throwIfNoEntry: false });
      const before = readOrNull(file);
      const r = await d.runAgent(['evict', file]);
      if (r.code !== 0) return `refused: ${r.stderr.trim()}`;
      touched(name, k);
      const held = new Set(before ? [hash(before)] : []);
      // Syncthing keeps the evicted file's size and time: another one means it replaced
      // the file between the read above and the eviction, and the evicted bytes are not
      // known here: any version of the name written so far may have been.
      const local = (await d.fileInfo(C, `Documents/${name}`).catch(() => null))?.local;
      if (!stat || !local || local.size !== stat.size || Math.abs(Date.parse(local.modified) - stat.mtimeMs) > 1) {
        for (const v of written) if (v.name === name) held.add(v.hash);
      }
      heldBeforeEviction.set(`${di} ${name}`, held);
      return 'evicted';
    }
    async function download(di, name, k) {
      const d = devices[di];
      const file = path.join(docsOf(d), name);
      if (!fs.existsSync(placeholderOf(file))) return 'no placeholder';
      touched(name, k);
      await addons[di].call('startDownloading', file);
      return 'requested';
    }

    // A file marked uploaded on one device whose very bytes no other device holds as that
    // file; each sample reads the attribute, the bytes and the attribute again.
    function uploadedWithoutHolder() {
      const problems = [];
      devices.forEach((d, di) => {
        for (const [rel, p] of Object.entries(filesBelow(docsOf(d)))) {
          if (path.basename(rel).startsWith('.')) continue;
          const first = xattrs(p);
          if (first?.['user.cloud.uploaded'] !== '1') continue;
          const statBefore = fs.statSync(p, { throwIfNoEntry: false });
          const bytes = readOrNull(p);
          const again = xattrs(p);
          const statAfter = fs.statSync(p, { throwIfNoEntry: false });
          if (!bytes || again?.['user.cloud.uploaded'] !== '1' || !statBefore || !statAfter || statBefore.ino !== statAfter.ino ||
              statBefore.mtimeMs !== statAfter.mtimeMs) {
            continue; // changed while sampled: not a sample
          }
          const held = devices.some((o, oi) => oi !== di && Buffer.compare(readOrNull(path.join(docsOf(o), rel)) || Buffer.alloc(0), bytes) === 0 &&
            !fs.existsSync(placeholderOf(path.join(docsOf(o), rel))));
          if (!held) problems.push(`${d.name}: ${rel} uploaded but held by no other device`);
        }
      });
      return problems;
    }

    // Names of which Syncthing dropped a conflict copy: two devices made copies of one
    // name in the same second with the same device id, and it keeps only one (its log:
    // "Conflict for X which is already a conflict copy; not copying again").
    function droppedCopies() {
      const names = new Set();
      for (const d of devices) {
        let text = '';
        try {
          text = fs.readFileSync(d.syncthingLog, 'utf8');
        } catch {
          continue;
        }
        for (const m of text.matchAll(/Conflict for Documents\/(.+?) which is already a conflict copy; not copying again/g)) {
          names.add(m[1].replace(/\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7}/, ''));
        }
      }
      return names;
    }

    // Versions written so far and found on no device (all links up, in sync), less those
    // written over knowingly; a loss at a name the agent took no part in since the write
    // is set apart as Syncthing's own.
    function lostVersions() {
      const present = new Set();
      for (const d of devices) for (const p of Object.values(filesBelow(d.container(C)))) present.add(hash(fs.readFileSync(p)));
      const lost = [];
      for (const v of written) {
        if (present.has(v.hash) || superseded.has(v.hash) || syncthingsOwn.has(v.hash)) continue;
        if ((agentActions.get(v.name) ?? -1) < v.k) {
          syncthingsOwn.add(v.hash);
          process.stderr.write(`chaos seed ${SEED}: ${v.tag} lost by Syncthing alone (the agent took no part at ${v.name} since)\n`);
          continue;
        }
        if (droppedCopies().has(v.name)) {
          syncthingsOwn.add(v.hash);
          process.stderr.write(`chaos seed ${SEED}: ${v.tag} lost where Syncthing dropped one of two conflict copies of ${v.name} ` +
            'made under one name (same second, same device id)\n');
          continue;
        }
        lost.push(v.tag);
      }
      return lost;
    }

    async function checkPoint(what) {
      await allLinksUp();
      await waitInSync(devices, C, { timeoutMs: 180000 });
      assert.deepStrictEqual(lostVersions(), [], `${what}: versions lost\nseed ${SEED}; actions:\n${log.join('\n')}`);
      let last = [];
      await waitFor(() => {
        last = uploadedWithoutHolder();
        return last.length === 0;
      }, { timeoutMs: 90000, intervalMs: 250, what: `${what}: uploaded only on bytes another device holds` }).catch((err) => {
        throw new Error(`${err.message}\n${last.join('\n')}\nseed ${SEED}; actions:\n${log.join('\n')}`);
      });
    }

    for (let k = 0; k < ACTIONS; k++) {
      const di = Math.floor(rand() * devices.length);
      const name = pick(NAMES);
      const r = rand();
      let outcome;
      if (r < 0.36) {
        outcome = await write(di, name, k);
      } else if (r < 0.6) {
        outcome = await evict(di, name, k);
      } else if (r < 0.74) {
        outcome = await download(di, name, k);
      } else if (r < 0.92) {
        const others = [0, 1, 2].filter((i) => i !== di);
        const j = pick(others);
        const up = down.has(pairKey(di, j));
        await setLink(di, j, up);
        outcome = up ? `link ${di}-${j} up` : `link ${di}-${j} down`;
      } else {
        await checkPoint(`check point at action ${k}`);
        outcome = 'check point';
      }
      say(`${k}: ${devices[di].name} ${name}: ${outcome}`);
    }

    // The end: every link up, every placeholder downloaded again, Syncthing in sync, and
    // then nothing of the agent's own left: no placeholder, set-aside file or exact line.
    const report = (problem) => `${problem}\nseed ${SEED} (replay: ORVO_CHAOS_SEED=${SEED}); actions:\n${log.join('\n')}`;
    await checkPoint('the end');
    const leftOver = async (request) => {
      const left = [];
      for (const [di, d] of devices.entries()) {
        for (const rel of Object.keys(filesBelow(d.container(C)))) {
          const base = path.basename(rel);
          if (base.endsWith('.orvo-pending')) left.push(`${d.name}: ${rel}`);
          if (base.startsWith('.') && base.endsWith('.icloud')) {
            left.push(`${d.name}: ${rel}`);
            const real = path.join(d.container(C), path.dirname(rel), base.slice(1, -'.icloud'.length));
            if (request) await addons[di].call('startDownloading', real).catch(() => {});
          }
        }
        const ignores = readOrNull(path.join(d.container(C), '.stignore'))?.toString('utf8') || '';
        for (const line of ignores.split('\n')) if (/^\/[^/]/.test(line)) left.push(`${d.name}: ignore line ${line}`);
      }
      return left;
    };
    let left = [];
    await waitFor(async () => (left = await leftOver(true)).length === 0, {
      timeoutMs: 180000,
      intervalMs: 500,
      what: 'every placeholder downloaded again, and its line gone',
    }).catch((err) => assert.fail(report(`${err.message}\n${left.join('\n')}`)));
    await waitInSync(devices, C, { timeoutMs: 180000 });
    assert.deepStrictEqual(await leftOver(false), [], report('placeholders, set-aside files or ignore lines came back'));

    const everywhere = devices.map((d) => filesBelow(d.container(C)));
    const docs = everywhere.map((files) => Object.keys(files).filter((rel) => rel.startsWith('Documents/')).sort());
    assert.deepStrictEqual(docs[1], docs[0], report('devices 0 and 1 hold different files'));
    assert.deepStrictEqual(docs[2], docs[0], report('devices 0 and 2 hold different files'));
    assert.deepStrictEqual(lostVersions(), [], report('versions lost'));
    process.stderr.write(`chaos seed ${SEED}: ${ACTIONS} actions, ${written.length} versions written, ${superseded.size} written over knowingly, ` +
      `${syncthingsOwn.size} lost by Syncthing alone, ` +
      `${docs[0].filter((n) => n.includes('.sync-conflict-')).length} conflict copies\n`);
    passed = true;
  });
});
