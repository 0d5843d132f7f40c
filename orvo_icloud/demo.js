'use strict';
// A short tour of the addon on a throw-away cloud folder: subscribes to changes, signs in,
// writes, reads, lists, copies, hashes, requests a download and removes, printing what
// each call gives and when the listeners are called.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-icloud-demo-'));
process.env.XDG_DATA_HOME = path.join(base, 'data');
process.env.XDG_RUNTIME_DIR = path.join(base, 'run');
fs.mkdirSync(process.env.XDG_RUNTIME_DIR, { mode: 0o700 });
const root = path.join(process.env.XDG_DATA_HOME, 'CloudDocuments');

const addon = require('.');

function show(call, value) {
  const text = Buffer.isBuffer(value) ? `<Buffer ${JSON.stringify(value.toString())}>` : JSON.stringify(value);
  console.log(`${call} -> ${text}`);
}

// Listener calls arrive asynchronously (a query's after its 0.5-second batching window):
// `nextCall(kind)` resolves at the next call of that listener, or after 3 seconds. Its
// timer also keeps the process alive meanwhile: subscriptions never do.
const waiting = { query: [], identity: [] };
function listenerFor(kind, text) {
  return () => {
    console.log(`  [${text}]`);
    for (const done of waiting[kind].splice(0)) done();
  };
}
function nextCall(kind) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 3000);
    waiting[kind].push(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

async function main() {
  const id = 'iCloud~com~orvo~desktop';
  const gathered = nextCall('query');
  const queryId = addon.startQuery(listenerFor('query', 'startQuery listener: the documents changed'));
  const identityId = addon.watchIdentity(listenerFor('identity', 'watchIdentity listener: the account changed'));
  show('startQuery(listener)', queryId);
  show('watchIdentity(listener)', identityId);
  await gathered;
  show('isSignedIn()', addon.isSignedIn());
  show(`resolveContainer(${JSON.stringify(id)})`, await addon.resolveContainer(id));

  const signedIn = Promise.all([nextCall('identity'), nextCall('query')]);
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, '.identity'), 'demo-account-token');
  console.log('(signed in: wrote .identity)');
  await signedIn;
  show('isSignedIn()', addon.isSignedIn());
  show('identityTokenHash()', addon.identityTokenHash());
  const container = await addon.resolveContainer(id);
  show(`resolveContainer(${JSON.stringify(id)})`, container);

  const notes = path.join(container, 'Documents', 'notes.txt');
  const added = nextCall('query');
  show('writeFile(notes.txt, "hello cloud")', await addon.writeFile(notes, Buffer.from('hello cloud')));
  await added;
  show(`unsubscribe(${queryId})`, addon.unsubscribe(queryId));
  show(`unsubscribe(${identityId})`, addon.unsubscribe(identityId));
  show('readFile(notes.txt)', await addon.readFile(notes));
  show('sha256(notes.txt)', await addon.sha256(notes));
  const copy = path.join(container, 'Backup', 'notes-copy.txt');
  show('copyFile(notes.txt, Backup/notes-copy.txt)', await addon.copyFile(notes, copy));

  // What a sync agent leaves for a file that is only in the cloud.
  fs.writeFileSync(path.join(container, 'Documents', '.report.pdf.icloud'), '');
  console.log('(sync agent: placeholder .report.pdf.icloud)');
  const report = path.join(container, 'Documents', 'report.pdf');
  show('readFile(report.pdf)', await addon.readFile(report));
  show('startDownloading(report.pdf)', await addon.startDownloading(report));
  show('list(container)', (await addon.list(container))
    .map((entry) => ({ ...entry, path: path.relative(container, entry.path) })));

  try {
    await addon.copyFile(path.join(container, 'missing.txt'), copy);
  } catch (error) {
    show('copyFile(missing.txt, ...) rejected', { code: error.code, message: error.message });
  }
  try {
    addon.readFile(42);
  } catch (error) {
    show('readFile(42) threw', { name: error.name, code: error.code, message: error.message });
  }

  show('remove(Backup)', await addon.remove(path.dirname(copy)));
  show('remove(Backup) again', await addon.remove(path.dirname(copy)));
  show('list(container)', (await addon.list(container)).map((entry) => path.relative(container, entry.path)));
}

main()
  .catch((error) => {
    console.error(error);
    process.exitCode = 1;
  })
  .finally(() => fs.rmSync(base, { recursive: true, force: true }));
