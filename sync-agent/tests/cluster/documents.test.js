'use strict';
// Documents travelling between three devices through the addon, with the agent on each:
// arrival and live-query calls, `uploaded` (and when it must stay absent), the pulling
// status, conflicts, and a thousand files at once.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { Cluster, waitFor, agentBinary } = require('./cluster');
const { xattrs, entry, waitEntry, listing, conflictCopies, waitInSync, holds } = require('./observe');

const skip = agentBinary() ? false : 'orvo-sync-agent is not built';
const C = 'docs';
const rel = (r) => `Documents/${r}`;

test.describe('documents between three devices', { skip }, () => {
  let c;
  let addons;
  const queryCalls = [0, 0, 0];

  test.before(async () => {
    c = await Cluster.start({ devices: 3, folders: [{ id: C, devices: [0, 1, 2] }], agents: true });
    addons = await Promise.all(c.devices.map((d) => d.addon()));
    await Promise.all(c.devices.map((d) => waitFor(() => fs.existsSync(`${d.cloudRoot}/.identity`), { what: `${d.name} signed in` })));
    for (const [i, a] of addons.entries()) {
      a.on('startQuery', () => queryCalls[i]++);
      await a.call('startQuery');
    }
    await waitFor(() => queryCalls.every((n) => n > 0), { what: 'every live query gathered' });
  });
  test.after(() => c && c.stop());

  test('a write reaches the others, their live queries fire, and the writer sees it uploaded', async () => {
    const data = crypto.randomBytes(1024);
    const before = [...queryCalls];
    await addons[0].call('writeFile', c.device(0).doc(C, 'notes/a.txt'), data);
    for (const i of [1, 2]) {
      const d = c.device(i);
      await waitEntry(addons[i], d, C, 'notes/a.txt', { downloaded: true, size: data.length });
      assert.deepStrictEqual(await addons[i].call('readFile', d.doc(C, 'notes/a.txt')), data);
      await waitFor(() => queryCalls[i] > before[i], { what: `${d.name}'s live query call` });
      // What arrived is held by the writer: uploaded there too.
      await waitEntry(addons[i], d, C, 'notes/a.txt', { uploaded: true });
    }
    await waitEntry(addons[0], c.device(0), C, 'notes/a.txt', { uploaded: true, downloaded: true });
    assert.deepStrictEqual(xattrs(c.device(0).doc(C, 'notes/a.txt'))['user.cloud.upload-error'], undefined);
  });

  test('uploaded stays absent while no other device holds the change, and not by a device ignoring the file', async () => {
    const [d0, d1, d2] = c.devices;
    // Device 2's user ignores one file (beside the agent's own lines): device 2 then
    // reports the folder complete without holding it.
    const ignores = (await d2.rest('GET', `/rest/db/ignores?folder=${C}`)).ignore || [];
    await d2.rest('POST', `/rest/db/ignores?folder=${C}`, { ignore: [...ignores, '/Documents/ignored.txt'] });

    await d1.stopSyncthing();
    await addons[0].call('writeFile', d0.doc(C, 'ignored.txt'), Buffer.from('only here'));
    await addons[0].call('writeFile', d0.doc(C, 'marker.txt'), Buffer.from('device 2 takes this'));
    await waitEntry(addons[0], d0, C, 'marker.txt', { uploaded: true });
    const ignoredNotUploaded = async () => (await entry(addons[0], d0, C, 'ignored.txt')).uploaded === false;
    await holds(ignoredNotUploaded, 3000, 'ignored.txt not uploaded while only an ignoring device is online');

    // Every peer offline after a change, across a kill -9 and restart of the agent.
    await d2.stopSyncthing();
    await d0.waitDisconnected(d2);
    const old = (await d0.fileInfo(C, rel('marker.txt'))).local.version;
    await addons[0].call('writeFile', d0.doc(C, 'marker.txt'), Buffer.from('changed while alone'));
    await waitFor(async () => JSON.stringify((await d0.fileInfo(C, rel('marker.txt'))).local.version) !== JSON.stringify(old), {
      what: 'the change scanned',
    });
    const markerNotUploaded = async () => (await entry(addons[0], d0, C, 'marker.txt')).uploaded === false;
    await holds(markerNotUploaded, 3000, 'marker.txt not uploaded while every peer is offline');
    await d0.killAgent();
    d0.startAgent();
    await d0.waitAgentReconciled();
    await holds(async () => (await markerNotUploaded()) && (await ignoredNotUploaded()), 3000, 'still not uploaded after the agent restarted');
    // Something already uploaded before the peers went away stays uploaded.
    assert.strictEqual((await entry(addons[0], d0, C, 'notes/a.txt')).uploaded, true);

    await d1.startSyncthing();
    await d0.waitConnected([d1]);
    await waitEntry(addons[0], d0, C, 'marker.txt', { uploaded: true });
    await waitEntry(addons[0], d0, C, 'ignored.txt', { uploaded: true });
    assert.strictEqual(fs.readFileSync(d1.doc(C, 'marker.txt'), 'utf8'), 'changed while alone');
    await d2.startSyncthing();
    await c.waitAllConnected();
  });

  test('while a newer version is pulled, the older local content is "downloaded", then current', async () => {
    const [d0, d1, d2] = c.devices;
    await addons[0].call('writeFile', d0.doc(C, 'big.bin'), crypto.randomBytes(64 * 1024));
    await waitEntry(addons[1], d1, C, 'big.bin', { downloaded: true, uploaded: true });
    // Slow device 1's receiving (loopback counts as LAN, so the LAN limit must apply).
    await d1.rest('PATCH', '/rest/config/options', { limitBandwidthInLan: true });
    for (const peer of [d0, d2]) await d1.rest('PATCH', `/rest/config/devices/${peer.id}`, { maxRecvKbps: 150 });
    try {
      const v2 = crypto.randomBytes(1536 * 1024);
      await addons[0].call('writeFile', d0.doc(C, 'big.bin'), v2);
      const file = d1.doc(C, 'big.bin');
      await waitFor(() => xattrs(file)?.['user.cloud.status'] === 'downloaded', { what: 'status "downloaded" while pulling' });
      const during = await entry(addons[1], d1, C, 'big.bin');
      assert.strictEqual(during.downloaded, false);
      assert.strictEqual(await addons[1].call('readFile', file), null);
      await waitEntry(addons[1], d1, C, 'big.bin', { downloaded: true, size: v2.length });
      assert.deepStrictEqual(await addons[1].call('readFile', file), v2);
      assert.ok([undefined, 'current'].includes(xattrs(file)['user.cloud.status']));
    } finally {
      for (const peer of [d0, d2]) await d1.rest('PATCH', `/rest/config/devices/${peer.id}`, { maxRecvKbps: 0 });
      await d1.rest('PATCH', '/rest/config/options', { limitBandwidthInLan: false });
    }
  });

  test('a file edited on two devices while apart keeps both versions on every device', async () => {
    const [d0, d1, d2] = c.devices;
    await addons[0].call('writeFile', d0.doc(C, 'shared.txt'), Buffer.from('base'));
    await waitEntry(addons[1], d1, C, 'shared.txt', { downloaded: true });
    await waitEntry(addons[2], d2, C, 'shared.txt', { downloaded: true });
    await d1.stopSyncthing();
    await d0.waitDisconnected(d1);
    await addons[0].call('writeFile', d0.doc(C, 'shared.txt'), Buffer.from('edited on device 0'));
    await addons[1].call('writeFile', d1.doc(C, 'shared.txt'), Buffer.from('edited on device 1'));
    await d1.startSyncthing();
    await c.waitAllConnected();
    await waitInSync(c.devices, C);
    for (const [i, d] of c.devices.entries()) {
      await waitFor(() => conflictCopies(d.container(C)).length === 1, { what: `one conflict copy on ${d.name}` });
      const docs = `${d.container(C)}/Documents`;
      const contents = ['shared.txt', ...conflictCopies(docs)].map((n) => fs.readFileSync(`${docs}/${n}`, 'utf8')).sort();
      assert.deepStrictEqual(contents, ['edited on device 0', 'edited on device 1'], d.name);
      const listed = await listing(addons[i], d, C);
      assert.ok(Object.keys(listed).some((n) => n.includes('.sync-conflict-')), `${d.name} lists the conflict copy`);
    }
  });

  test('a thousand files written at once all arrive and all become uploaded', async () => {
    const [d0] = c.devices;
    const files = Array.from({ length: 1000 }, (_, i) => [`bulk/${String(i).padStart(4, '0')}.txt`, Buffer.from(`file ${i}\n`)]);
    await Promise.all(files.map(([r, data]) => addons[0].call('writeFile', d0.doc(C, r), data)));
    const all = (i, pred) => async () => {
      const l = await listing(addons[i], c.device(i), C);
      return files.every(([r, data]) => l[r] && l[r].size === data.length && pred(l[r]));
    };
    for (const i of [1, 2]) await waitFor(all(i, (e) => e.downloaded), { what: `1,000 files on device ${i}`, timeoutMs: 300000, intervalMs: 500 });
    await waitFor(all(0, (e) => e.uploaded), { what: '1,000 files uploaded on device 0', timeoutMs: 300000, intervalMs: 500 });
    assert.deepStrictEqual(await addons[2].call('readFile', c.device(2).doc(C, 'bulk/0999.txt')), Buffer.from('file 999\n'));
  });
});
