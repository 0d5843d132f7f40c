'use strict';
// Evicting local copies and downloading them again, on two devices with the agent on
// each: refusals, placeholders, new versions while evicted, writing over a
// placeholder, and the agent killed in the middle of an eviction and of a download.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Cluster, waitFor, agentBinary } = require('./cluster');
const { xattrs, placeholderOf, entry, waitEntry, conflictCopies, waitInSync, versions } = require('./observe');

const skip = agentBinary() ? false : 'orvo-sync-agent is not built';
const C = 'docs';

test.describe('evict and download again', { skip }, () => {
  let c;
  let a0;
  let a1;
  let d0;
  let d1;

  // A file written on device 0 that device 1 holds and device 0 knows is uploaded.
  async function shared(name, data = crypto.randomBytes(2048)) {
    await a0.call('writeFile', d0.doc(C, name), data);
    await waitEntry(a1, d1, C, name, { downloaded: true, size: data.length, uploaded: true });
    await waitEntry(a0, d0, C, name, { uploaded: true });
    return data;
  }

  // Device 1's copy of `name` evicted: listed not downloaded, placeholder beside it,
  // readFile null; device 0 keeps it.
  async function assertEvicted(name, original) {
    const file = d1.doc(C, name);
    const e = await waitEntry(a1, d1, C, name, { downloaded: false });
    assert.strictEqual(e.size, 0);
    assert.ok(!fs.existsSync(file), 'the local copy is gone');
    assert.ok(fs.statSync(placeholderOf(file)).isFile(), 'the placeholder is beside it');
    assert.strictEqual(await a1.call('readFile', file), null);
    assert.strictEqual(xattrs(placeholderOf(file))['user.cloud.status'], 'not-downloaded');
    if (original) assert.deepStrictEqual(await a0.call('readFile', d0.doc(C, name)), original);
  }

  // A new version written on device 0 while device 1 has the file evicted; returns once
  // device 1 knows it.
  async function newVersionOnDevice0(name, text) {
    const v2 = Buffer.from(text);
    await a0.call('writeFile', d0.doc(C, name), v2);
    await waitFor(async () => JSON.stringify((await d1.fileInfo(C, `Documents/${name}`)).global.version) ===
      JSON.stringify((await d0.fileInfo(C, `Documents/${name}`)).local.version), { what: 'device 1 knows the new version' });
    return v2;
  }

  async function downloadAgain(name, expected) {
    const file = d1.doc(C, name);
    await a1.call('startDownloading', file);
    await waitEntry(a1, d1, C, name, { downloaded: true, size: expected.length });
    assert.deepStrictEqual(await a1.call('readFile', file), expected);
    // The agent takes the placeholder away once it sees the file has arrived: a moment
    // after the listing already shows the file.
    await waitFor(() => !fs.existsSync(placeholderOf(file)), { what: 'the placeholder went' });
    await waitFor(() => xattrs(file)['user.cloud.download-requested'] === undefined, { what: 'the request cleared' });
  }

  test.before(async () => {
    c = await Cluster.start({ devices: 2, folders: [{ id: C, devices: [0, 1] }], agents: true });
    [d0, d1] = c.devices;
    [a0, a1] = await Promise.all([d0.addon(), d1.addon()]);
    await Promise.all(c.devices.map((d) => waitFor(() => fs.existsSync(`${d.cloudRoot}/.identity`), { what: `${d.name} signed in` })));
  });
  test.after(() => c && c.stop());

  test('eviction is refused, with one line on stderr and nothing touched, for what is not an uploaded cloud file', async () => {
    const outside = path.join(d1.env.HOME, 'plain.txt');
    fs.writeFileSync(outside, 'not in the cloud');
    await a1.call('writeFile', d1.doc(C, 'folder/inside.txt'), Buffer.from('x'));
    await d1.stopSyncthing();
    await d0.waitDisconnected(d1);
    await a1.call('writeFile', d1.doc(C, 'local-only.txt'), Buffer.from('never left this device'));
    const cases = [
      ['a file no other device holds', d1.doc(C, 'local-only.txt')],
      ['a missing file', d1.doc(C, 'missing.txt')],
      ['a missing file whose name breaks the line', d1.doc(C, 'missing\nsecond line.txt')],
      ['a file outside the cloud', outside],
      ['a folder', d1.doc(C, 'folder')],
    ];
    await d1.startSyncthing();
    // Device 0 is kept away (its Syncthing stopped) so local-only.txt stays not uploaded.
    await d0.stopSyncthing();
    try {
      for (const [what, p] of cases) {
        const before = fs.existsSync(p) ? fs.lstatSync(p) : null;
        const bytes = before?.isFile() ? fs.readFileSync(p) : null;
        const r = await d1.runAgent(['evict', p]);
        assert.notStrictEqual(r.code, 0, `${what}: exit code`);
        assert.strictEqual(r.stderr.trimEnd().split('\n').length, 1, `${what}: one stderr line, got ${JSON.stringify(r.stderr)}`);
        assert.ok(r.stderr.trim().length > 0, `${what}: says why`);
        if (before) {
          const after = fs.lstatSync(p);
          assert.strictEqual(after.ino, before.ino, `${what}: same item`);
          if (bytes) assert.deepStrictEqual(fs.readFileSync(p), bytes, `${what}: same content`);
        } else {
          assert.ok(!fs.existsSync(p), `${what}: nothing made`);
        }
        assert.ok(!fs.existsSync(placeholderOf(p)), `${what}: no placeholder`);
      }
      const ignores = path.join(d1.container(C), '.stignore');
      assert.ok(!fs.existsSync(ignores) || !fs.readFileSync(ignores, 'utf8').includes('local-only'), 'no ignore line left');
    } finally {
      await d0.startSyncthing();
      await c.waitAllConnected();
    }
    // It reaches device 0 afterwards: nothing was lost.
    await waitEntry(a0, d0, C, 'local-only.txt', { downloaded: true });
  });

  test('a name Syncthing would read differently is refused before any line goes in, and the user\'s own hidden files are documents', async () => {
    const nb = 'nb';
    const spaced = 'nb\u00a0';
    await shared(nb);
    await shared(spaced);
    const ignores = path.join(d1.container(C), '.stignore');
    const linesBefore = fs.existsSync(ignores) ? fs.readFileSync(ignores, 'utf8') : '';
    const r = await d1.runAgent(['evict', d1.doc(C, spaced)]);
    assert.notStrictEqual(r.code, 0, 'refused');
    assert.strictEqual(r.stderr.trimEnd().split('\n').length, 1, r.stderr);
    assert.strictEqual(fs.existsSync(ignores) ? fs.readFileSync(ignores, 'utf8') : '', linesBefore, 'no line went in');
    assert.ok(fs.existsSync(d1.doc(C, spaced)) && fs.existsSync(d1.doc(C, nb)), 'both files stay');

    // Files of the user's named like the agent's hidden files, beside synced documents.
    fs.writeFileSync(path.join(path.dirname(d1.doc(C, nb)), `.${nb}.orvo-pending`), 'my own pending notes');
    fs.writeFileSync(placeholderOf(d1.doc(C, spaced)), 'my own icloud notes');
    // Both neighbours still sync: a new version of each arrives and nothing replaces it.
    for (const name of [nb, spaced]) {
      const next = crypto.randomBytes(1024);
      await a0.call('writeFile', d0.doc(C, name), next);
      await waitEntry(a1, d1, C, name, { downloaded: true, size: next.length });
      await waitFor(() => fs.readFileSync(d1.doc(C, name)).equals(next), { what: `${JSON.stringify(name)} arrived` });
    }
    assert.strictEqual(fs.readFileSync(path.join(path.dirname(d1.doc(C, nb)), `.${nb}.orvo-pending`), 'utf8'), 'my own pending notes');
    assert.strictEqual(fs.readFileSync(placeholderOf(d1.doc(C, spaced)), 'utf8'), 'my own icloud notes');
  });

  test('an ignore list whose block lost its end marker is left as it is, and the user\'s own lines keep their files here', async () => {
    const ignores = path.join(d1.container(C), '.stignore');
    await waitFor(() => fs.existsSync(ignores) && fs.readFileSync(ignores, 'utf8').includes('// orvo-sync-agent: end'), {
      what: 'the agent\'s block',
    });
    const whole = fs.readFileSync(ignores, 'utf8');
    const damaged = whole.replace('// orvo-sync-agent: end\n', '') + '/Documents/Private.txt\n*.tmp\n';
    fs.writeFileSync(ignores, damaged);
    try {
      fs.writeFileSync(d1.doc(C, 'Private.txt'), 'mine alone');
      fs.writeFileSync(d1.doc(C, 'draft.tmp'), 'mine alone too');
      // Written after them: once it is on device 0, the two would have been too.
      fs.writeFileSync(d1.doc(C, 'after.txt'), 'shared');
      await waitFor(() => fs.existsSync(d0.doc(C, 'after.txt')), { what: 'after.txt on device 0' });
      await waitInSync(c.devices, C);
      assert.ok(!fs.existsSync(d0.doc(C, 'Private.txt')), 'Private.txt stayed on device 1');
      assert.ok(!fs.existsSync(d0.doc(C, 'draft.tmp')), 'draft.tmp stayed on device 1');
      assert.strictEqual(fs.readFileSync(ignores, 'utf8'), damaged, 'the list is as the user left it');
    } finally {
      fs.writeFileSync(ignores, whole);
    }
  });

  test('an uploaded file is evicted, stays on the other device, and comes back with startDownloading', async () => {
    const data = await shared('report.txt');
    const r = await d1.runAgent(['evict', d1.doc(C, 'report.txt')]);
    assert.strictEqual(r.code, 0, r.stderr);
    await assertEvicted('report.txt', data);
    const global = await d0.fileInfo(C, 'Documents/report.txt');
    assert.strictEqual(global.global.deleted, false);
    // The placeholder is this device's own: it never travels.
    await d1.scan(C);
    await waitInSync(c.devices, C);
    assert.ok(!fs.existsSync(placeholderOf(d0.doc(C, 'report.txt'))), 'no placeholder on device 0');
    assert.strictEqual((await d0.fileInfo(C, 'Documents/.report.txt.icloud').catch(() => null))?.global?.name ?? null, null);
    await downloadAgain('report.txt', data);
  });

  test('a file changed elsewhere while evicted stays a placeholder and downloads the new version', async () => {
    await shared('plan.txt');
    assert.strictEqual((await d1.runAgent(['evict', d1.doc(C, 'plan.txt')])).code, 0);
    await assertEvicted('plan.txt');
    const v2 = await newVersionOnDevice0('plan.txt', 'second version, written on device 0');
    await assertEvicted('plan.txt');
    await downloadAgain('plan.txt', v2);
  });

  test('writing over a placeholder replaces the file everywhere without a conflict copy', async () => {
    await shared('letter.txt');
    assert.strictEqual((await d1.runAgent(['evict', d1.doc(C, 'letter.txt')])).code, 0);
    await assertEvicted('letter.txt');
    const mine = Buffer.from('rewritten on device 1 over its placeholder');
    const file = d1.doc(C, 'letter.txt');
    await a1.call('writeFile', file, mine);
    // Syncthing 1.19 cannot take a write over an ignored file as its successor: the agent
    // sets the write aside until the replaced version is fetched, then puts it back. Meanwhile
    // the path is always listed, as the file or as its placeholder, never gone.
    const missing = [];
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        if (!fs.existsSync(file) && !fs.existsSync(placeholderOf(file))) missing.push(fs.readdirSync(path.dirname(file)).join(' '));
        await new Promise((r) => setTimeout(r, 2));
      }
    })();
    try {
      await waitEntry(a1, d1, C, 'letter.txt', { downloaded: true, uploaded: true });
    } finally {
      sampling = false;
      await sampler;
    }
    assert.deepStrictEqual(missing.slice(0, 3), [], 'neither the file nor its placeholder was there');
    assert.deepStrictEqual(await a1.call('readFile', file), mine);
    await waitFor(async () => Buffer.compare((await a0.call('readFile', d0.doc(C, 'letter.txt'))) || Buffer.alloc(0), mine) === 0, {
      what: 'the new content on device 0',
    });
    await waitInSync(c.devices, C);
    for (const d of c.devices) assert.deepStrictEqual(conflictCopies(d.container(C)), [], d.name);
    assert.ok(!fs.existsSync(placeholderOf(d1.doc(C, 'letter.txt'))));
  });

  test('the agent killed in the middle of an eviction loses nothing and the file can be downloaded again', async () => {
    const data = await shared('halfway.txt', crypto.randomBytes(256 * 1024));
    const file = d1.doc(C, 'halfway.txt');
    const ignores = path.join(d1.container(C), '.stignore');
    const evict = d1.spawnAgent(['evict', file]);
    // The first visible step: the ignore line. Kill both the command and the daemon there.
    await waitFor(() => (fs.existsSync(ignores) && fs.readFileSync(ignores, 'utf8').includes('halfway.txt')) || !fs.existsSync(file), {
      what: 'the eviction under way',
      intervalMs: 5,
    });
    try {
      process.kill(-evict.pid, 'SIGKILL');
    } catch {
      // it had finished
    }
    await evict.exited;
    await d1.killAgent();
    // From here on the path must always be there, as the file or as its placeholder: a
    // host listing in between must not see the document vanish.
    const vanished = [];
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        if (!fs.existsSync(file) && !fs.existsSync(placeholderOf(file))) vanished.push(fs.readdirSync(path.dirname(file)).join(' '));
        await new Promise((r) => setTimeout(r, 2));
      }
    })();
    d1.startAgent();
    try {
      // Either state is sound: evicted (placeholder) or still here; never gone elsewhere.
      // Still here counts once its line is out: with the line in, the agent finishes the
      // eviction as soon as Syncthing ignores the file.
      const lineIn = () => fs.existsSync(ignores) && fs.readFileSync(ignores, 'utf8').split('\n').includes('/Documents/halfway.txt');
      await waitFor(async () => {
        const e = await entry(a1, d1, C, 'halfway.txt');
        return e && (e.downloaded ? fs.existsSync(file) && !lineIn() : fs.existsSync(placeholderOf(file)));
      }, { what: 'halfway.txt listed as either downloaded or a placeholder' });
      await d1.scan(C);
      await waitInSync(c.devices, C);
    } finally {
      sampling = false;
      await sampler;
    }
    assert.deepStrictEqual(vanished.slice(0, 3), [], 'neither the file nor its placeholder was there');
    assert.deepStrictEqual(await a0.call('readFile', d0.doc(C, 'halfway.txt')), data);
    if (!(await entry(a1, d1, C, 'halfway.txt')).downloaded) await downloadAgain('halfway.txt', data);
    else assert.deepStrictEqual(await a1.call('readFile', file), data);
    // Evicting again after the restart works, once device 0 holds this version (putting
    // the copy back may have made a new version of the same bytes).
    await waitEntry(a1, d1, C, 'halfway.txt', { uploaded: true });
    // The attribute may still be the one the copy had before it was put back: wait for
    // Syncthing's own word that device 0 holds the version device 1 has now.
    await waitFor(async () => {
      const f = await d1.fileInfo(C, 'Documents/halfway.txt');
      return !f.local.ignored && JSON.stringify(f.local.version) === JSON.stringify(f.global.version) &&
        (f.availability || []).some((a) => a.id === d0.id);
    }, { what: 'device 0 holds the version device 1 has' });
    const again = await d1.runAgent(['evict', file]);
    assert.strictEqual(again.code, 0, again.stderr);
    await assertEvicted('halfway.txt', data);
  });

  test('the agent killed in the middle of a download finishes it after a restart', async () => {
    const data = await shared('large.bin', crypto.randomBytes(2 * 1024 * 1024));
    const file = d1.doc(C, 'large.bin');
    assert.strictEqual((await d1.runAgent(['evict', file])).code, 0);
    await assertEvicted('large.bin', data);
    const before = await versions(d0, C);
    await d1.rest('PATCH', '/rest/config/options', { limitBandwidthInLan: true });
    await d1.rest('PATCH', `/rest/config/devices/${d0.id}`, { maxRecvKbps: 200 });
    try {
      await a1.call('startDownloading', file);
      // Under way: Syncthing on device 1 needs the file (its ignore line is gone).
      await waitFor(async () => (await d1.rest('GET', `/rest/db/status?folder=${C}`)).needBytes > 0, { what: 'the download under way' });
      await d1.killAgent();
    } finally {
      await d1.rest('PATCH', `/rest/config/devices/${d0.id}`, { maxRecvKbps: 0 });
      await d1.rest('PATCH', '/rest/config/options', { limitBandwidthInLan: false });
    }
    d1.startAgent();
    await waitEntry(a1, d1, C, 'large.bin', { downloaded: true, size: data.length });
    assert.deepStrictEqual(await a1.call('readFile', file), data);
    assert.ok(!fs.existsSync(placeholderOf(file)));
    await waitInSync(c.devices, C);
    assert.deepStrictEqual(await versions(d0, C), before, 'no new versions or deletions');
    for (const d of c.devices) assert.deepStrictEqual(conflictCopies(d.container(C)), [], d.name);
  });

  test('evicting a file on both devices: the second eviction is refused, and the first device stops calling it uploaded', async () => {
    const data = await shared('both.txt');
    const r1 = await d1.runAgent(['evict', d1.doc(C, 'both.txt')]);
    assert.strictEqual(r1.code, 0, r1.stderr);
    await assertEvicted('both.txt', data);
    // Device 0 saw device 1 hold it; device 1, connected, holds it no more.
    await waitEntry(a0, d0, C, 'both.txt', { downloaded: true, uploaded: false });
    const r0 = await d0.runAgent(['evict', d0.doc(C, 'both.txt')]);
    assert.notStrictEqual(r0.code, 0, 'the only copy must not be evicted');
    assert.deepStrictEqual(await a0.call('readFile', d0.doc(C, 'both.txt')), data);
    assert.ok(!fs.existsSync(placeholderOf(d0.doc(C, 'both.txt'))));
    await downloadAgain('both.txt', data);
    await waitEntry(a0, d0, C, 'both.txt', { uploaded: true });
  });

  // Conflict copies from here on: this comes last.
  test('writing over a placeholder after another device made a newer version keeps both versions', async () => {
    await shared('draft.txt');
    assert.strictEqual((await d1.runAgent(['evict', d1.doc(C, 'draft.txt')])).code, 0);
    await assertEvicted('draft.txt');
    const v2 = await newVersionOnDevice0('draft.txt', 'second version, written on device 0 while device 1 had evicted it');
    const mine = Buffer.from('written on device 1 over its placeholder, never having seen the second version');
    await a1.call('writeFile', d1.doc(C, 'draft.txt'), mine);
    const bothOn = async (d, a) => {
      const copies = conflictCopies(d.container(C)).filter((n) => n.startsWith('Documents/draft.sync-conflict-'));
      if (copies.length !== 1 || !/^Documents\/draft\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7}\.txt$/.test(copies[0])) return false;
      const file = await a.call('readFile', d.doc(C, 'draft.txt'));
      const copy = fs.readFileSync(path.join(d.container(C), copies[0]));
      return file && Buffer.compare(file, v2) === 0 && Buffer.compare(copy, mine) === 0;
    };
    await waitFor(() => bothOn(d1, a1), { what: 'device 1: the second version as the file, the write as a conflict copy' });
    await waitFor(() => bothOn(d0, a0), { what: 'device 0: both versions' });
    assert.ok(!fs.existsSync(placeholderOf(d1.doc(C, 'draft.txt'))));
    assert.ok(!fs.existsSync(path.join(d1.container(C), 'Documents', '.draft.txt.orvo-pending')));
  });
});
