'use strict';
// Signing in: `.identity` exists exactly while a served folder (the cloud root or a
// container under it) is shared with another device, online or not, and stays through
// Syncthing or the agent going away.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { Cluster, waitFor, agentBinary } = require('./cluster');
const { holds } = require('./observe');

const skip = agentBinary() ? false : 'orvo-sync-agent is not built';

test.describe('identity', { skip }, () => {
  let c;
  let d0;
  let d1;
  let d2;
  const identity = (d) => `${d.cloudRoot}/.identity`;
  const token = (d) => (fs.existsSync(identity(d)) ? fs.readFileSync(identity(d)) : null);

  test.before(async () => {
    // docs: a container shared by 0 and 1. solo: device 2's container, shared with
    // nobody. away: shared by 2 and 0 but outside the cloud root, so not served.
    c = await Cluster.start({
      devices: 3,
      folders: [
        { id: 'docs', devices: [0, 1] },
        { id: 'solo', devices: [2] },
        { id: 'away', devices: [2, 0], outside: true },
      ],
      agents: true,
    });
    [d0, d1, d2] = c.devices;
  });
  test.after(() => c && c.stop());

  test('written for a shared container, read by the addon as the signed-in account', async () => {
    for (const d of [d0, d1]) {
      await waitFor(() => fs.existsSync(identity(d)), { what: `${d.name}'s .identity` });
      const st = fs.lstatSync(identity(d));
      assert.ok(st.isFile() && st.size >= 1 && st.size <= 65536, `${d.name}: a regular file of 1 to 65,536 bytes`);
      const a = await d.addon();
      assert.strictEqual(await a.call('isSignedIn'), true);
      assert.strictEqual(await a.call('identityTokenHash'), crypto.createHash('sha256').update(token(d)).digest('hex'));
      assert.strictEqual(await a.call('resolveContainer', 'docs'), d.container('docs'));
    }
    // Device 2 shares only a folder the agent does not serve.
    await holds(() => !fs.existsSync(identity(d2)), 2000, 'device 2 not signed in');
  });

  test('stays, with the same bytes, through a peer, Syncthing and the agent going away', async () => {
    const before = token(d0);
    await d1.stopSyncthing();
    await d0.waitDisconnected(d1);
    await d0.stopSyncthing();
    await d0.killAgent();
    d0.startAgent();
    await holds(() => Buffer.compare(token(d0) || Buffer.alloc(0), before) === 0, 3000, '.identity unchanged');
    await d0.startSyncthing();
    await d1.startSyncthing();
    await c.waitAllConnected();
    await d0.stopAgent();
    d0.startAgent();
    await holds(() => Buffer.compare(token(d0) || Buffer.alloc(0), before) === 0, 2000, '.identity unchanged after a restart');
  });

  test('follows sharing: written when a container gets a peer, removed when none is left, the same token again', async () => {
    const a = await d2.addon();
    let identityCalls = 0;
    a.on('watchIdentity', () => identityCalls++);
    await a.call('watchIdentity');
    const folder = await d2.rest('GET', '/rest/config/folders/solo');
    const devices = folder.devices;
    await d2.rest('PATCH', '/rest/config/folders/solo', { devices: [...devices, { deviceID: d1.id }] });
    await waitFor(() => fs.existsSync(identity(d2)), { what: "device 2's .identity after sharing" });
    const first = token(d2);
    await waitFor(async () => identityCalls >= 1 && (await a.call('isSignedIn')), { what: 'the addon told of the sign-in' });
    await d2.rest('PATCH', '/rest/config/folders/solo', { devices });
    await waitFor(() => !fs.existsSync(identity(d2)), { what: "device 2's .identity removed after unsharing" });
    await waitFor(async () => identityCalls >= 2 && !(await a.call('isSignedIn')), { what: 'the addon told of the sign-out' });
    await d2.rest('PATCH', '/rest/config/folders/solo', { devices: [...devices, { deviceID: d1.id }] });
    await waitFor(() => fs.existsSync(identity(d2)), { what: "device 2's .identity again" });
    assert.deepStrictEqual(token(d2), first, 'stable for this device and folder set');
  });
});
