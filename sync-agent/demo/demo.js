'use strict';
// The sync agent shown end to end on this machine: two private Syncthing devices on
// loopback, each with its own orvo-sync-agent and cloud root. A document written through
// the addon on laptop arrives on desktop; laptop sees it uploaded; desktop evicts its
// copy and downloads it again. Everything started here is stopped before the end.
const fs = require('node:fs');
const path = require('node:path');
const { Cluster, waitFor, within, agentBinary } = require('../tests/cluster/cluster');

const CONTAINER = 'iCloud~com~orvo~desktop';
const started = Date.now();
const say = (line) => console.log(`[${((Date.now() - started) / 1000).toFixed(2).padStart(6)} s] ${line}`);
const show = (e) => JSON.stringify({ ...e, path: e.path.replace(/^.*\/CloudDocuments\//, '<cloud>/') });

async function main() {
  if (!agentBinary()) throw new Error('orvo-sync-agent is not built (build/sync-agent/orvo-sync-agent, or set ORVO_SYNC_AGENT)');
  const cluster = await Cluster.start({ devices: 2, folders: [{ id: CONTAINER, devices: [0, 1] }], agents: true });
  const [laptop, desktop] = cluster.devices;
  laptop.name = 'laptop';
  desktop.name = 'desktop';
  try {
    say(`two Syncthing devices connected on loopback: laptop ${laptop.id.slice(0, 7)}, desktop ${desktop.id.slice(0, 7)}; agents running`);
    const [onLaptop, onDesktop] = await Promise.all([laptop.addon(), desktop.addon()]);
    for (const [d, a] of [[laptop, onLaptop], [desktop, onDesktop]]) {
      await waitFor(() => a.call('isSignedIn'), { what: `${d.name} signed in` });
      say(`${d.name}: signed in, identity ${(await a.call('identityTokenHash')).slice(0, 16)}...`);
    }

    const docs = path.join(await onLaptop.call('resolveContainer', CONTAINER), 'Documents');
    const theirDocs = path.join(await onDesktop.call('resolveContainer', CONTAINER), 'Documents');
    const name = 'Meeting notes.txt';
    const text = Buffer.from(`Notes written on the laptop at ${new Date().toISOString()}\n`);

    // Desktop's live query: list on every call until the document is there.
    let arrived;
    const arrival = new Promise((resolve) => (arrived = resolve));
    onDesktop.on('startQuery', async () => {
      const entries = await onDesktop.call('list', theirDocs);
      if (entries.some((e) => e.path.endsWith(`/${name}`) && e.downloaded)) arrived(entries);
    });
    await onDesktop.call('startQuery');

    await onLaptop.call('writeFile', path.join(docs, name), text);
    say(`laptop: writeFile ${name} (${text.length} bytes)`);
    const listing = await within(arrival, 120000, null);
    if (!listing) throw new Error('the document did not arrive on desktop within 120 s');
    say('desktop: live query fired, list() now gives:');
    for (const e of listing) console.log(`           ${show(e)}`);

    const uploaded = await waitFor(async () => {
      const e = (await onLaptop.call('list', docs)).find((x) => x.path.endsWith(`/${name}`));
      return e && e.uploaded && e;
    }, { timeoutMs: 120000, what: 'uploaded on laptop' });
    say(`laptop: uploaded turned true: ${show(uploaded)}`);

    const theirs = path.join(theirDocs, name);
    const evict = await desktop.runAgent(['evict', theirs]);
    if (evict.code !== 0) throw new Error(`evict failed (${evict.code}): ${evict.stderr.trim()}`);
    const evicted = await waitFor(async () => {
      const e = (await onDesktop.call('list', theirDocs)).find((x) => x.path === theirs);
      return e && !e.downloaded && e;
    }, { timeoutMs: 60000, what: 'evicted on desktop' });
    say(`desktop: orvo-sync-agent evict -> exit 0; list: ${show(evicted)}; placeholder ${fs.existsSync(path.join(theirDocs, `.${name}.icloud`)) ? 'present' : 'MISSING'}; readFile -> ${await onDesktop.call('readFile', theirs)}`);
    say(`laptop still has it: ${JSON.stringify((await onLaptop.call('readFile', path.join(docs, name))).toString().trim())}`);

    await onDesktop.call('startDownloading', theirs);
    say('desktop: startDownloading');
    const back = await waitFor(async () => {
      const e = (await onDesktop.call('list', theirDocs)).find((x) => x.path === theirs);
      return e && e.downloaded && e;
    }, { timeoutMs: 120000, what: 'downloaded again on desktop' });
    const bytes = await onDesktop.call('readFile', theirs);
    say(`desktop: downloaded again: ${show(back)}; readFile -> ${JSON.stringify(bytes.toString().trim())}`);
    if (!bytes.equals(text)) throw new Error('the downloaded content differs from what was written');
  } finally {
    await cluster.stop();
    say('stopped both agents and both Syncthing devices');
  }
}

main().catch((err) => {
  console.error(`sync demo failed: ${err.message}`);
  process.exit(1);
});
