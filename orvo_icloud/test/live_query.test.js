'use strict';
// startQuery over real folders: the initial gathering, batching, what counts as a change
// and what is out of scope.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const {
  addon, base, freshRoot, documentsIn, recorder, until, expectCalls, sleep, setXattr, isWatched,
  inotifyInstances,
} = require('./subscription_support');

// Starts a query on a fresh root prepared by `prepare(root)` and waits for its gathering.
async function startedQuery(t, prepare) {
  const root = freshRoot();
  const docs = prepare(root);
  const listener = recorder();
  const id = addon.startQuery(listener);
  t.after(() => addon.unsubscribe(id));
  await until(() => listener.calls.length === 1, 'the initial gathering');
  return { root, docs, listener };
}

test('gathering is reported once, then a change no sooner than the batching allows', async (t) => {
  const { docs, listener } = await startedQuery(t, (root) => documentsIn(root, ['a.txt', 'b.txt']));
  await expectCalls(listener, 1, 'an unchanged container');
  const changedAt = Date.now();
  fs.writeFileSync(path.join(docs, 'c.txt'), 'new');
  await expectCalls(listener, 2, 'one added file');
  assert.ok(listener.calls[1].at - changedAt >= 450, 'the update waits for the batching window');
});

test('a burst of changes gives a handful of updates, the last one after the final state', async (t) => {
  const { docs, listener } = await startedQuery(t, (root) => documentsIn(root, []));
  let lastChange = 0;
  for (let i = 0; i < 400; ++i) {
    fs.writeFileSync(path.join(docs, `f${i}`), String(i));
    lastChange = Date.now();
    if (i % 40 === 39) await sleep(100);
  }
  await sleep(1500);
  const updates = listener.calls.length - 1;
  assert.ok(updates >= 1 && updates <= 8, `${updates} updates for 400 changes`);
  assert.ok(listener.calls.at(-1).at >= lastChange, 'an update follows the last change');
  assert.equal((await addon.list(docs)).length, 400);
});

// Each change in the table, made on a signed-in container that holds `keep.txt` and a
// folder `sub`, must give exactly one update.
const outside = () => fs.mkdtempSync(path.join(base, 'outside-'));
const changes = {
  'a new folder filled at once, and later changes inside it': async (docs, listener) => {
    fs.mkdirSync(path.join(docs, 'x', 'y', 'z'), { recursive: true });
    fs.writeFileSync(path.join(docs, 'x', 'y', 'z', 'deep.txt'), 'deep');
    await expectCalls(listener, 2, 'the new folders');
    fs.writeFileSync(path.join(docs, 'x', 'y', 'z', 'later.txt'), 'later');
  },
  'a file moved in from outside': async (docs) => {
    const file = path.join(outside(), 'in.txt');
    fs.writeFileSync(file, 'in');
    fs.renameSync(file, path.join(docs, 'in.txt'));
  },
  'a folder moved in, then a change inside it': async (docs, listener) => {
    const folder = path.join(outside(), 'tree');
    fs.mkdirSync(path.join(folder, 'inner'), { recursive: true });
    fs.renameSync(folder, path.join(docs, 'tree'));
    await expectCalls(listener, 2, 'the folder moved in');
    fs.writeFileSync(path.join(docs, 'tree', 'inner', 'new.txt'), 'new');
  },
  'a file moved out': async (docs) => {
    fs.renameSync(path.join(docs, 'keep.txt'), path.join(outside(), 'keep.txt'));
  },
  'a folder moved out, after which it is no longer watched': async (docs, listener) => {
    const away = path.join(outside(), 'sub');
    fs.renameSync(path.join(docs, 'sub'), away);
    await expectCalls(listener, 2, 'the folder moved out');
    // Its watch is gone (the kernel says so), so nothing made in it can be reported.
    await until(() => !isWatched(away), 'the moved folder unwatched');
    fs.writeFileSync(path.join(away, 'ignored.txt'), 'out of scope now');
    fs.writeFileSync(path.join(docs, 'back.txt'), 'in scope');
  },
  'a rename within': async (docs) => {
    fs.renameSync(path.join(docs, 'keep.txt'), path.join(docs, 'sub', 'renamed.txt'));
  },
  'new content': async (docs) => {
    fs.appendFileSync(path.join(docs, 'sub', 'inside.txt'), 'more');
  },
  'a sync-state attribute set by the agent': async (docs) => {
    setXattr(path.join(docs, 'keep.txt'), 'user.cloud.uploaded', '1');
  },
  'a placeholder appearing': async (docs) => {
    fs.writeFileSync(path.join(docs, '.remote.pdf.icloud'), '');
  },
  'a whole Documents folder removed': async (docs) => {
    fs.rmSync(docs, { recursive: true });
  },
};

for (const [name, change] of Object.entries(changes)) {
  test(`one update for ${name}`, async (t) => {
    const { docs, listener } = await startedQuery(t, (root) => {
      const folder = documentsIn(root, ['keep.txt']);
      fs.mkdirSync(path.join(folder, 'sub'));
      fs.writeFileSync(path.join(folder, 'sub', 'inside.txt'), 'inside');
      return folder;
    });
    const before = listener.calls.length;
    await change(docs, listener);
    await expectCalls(listener, listener.calls.length === before ? before + 1 : before + 2, name);
  });
}

test('changes outside every Documents folder are silent', async (t) => {
  const { root, listener } = await startedQuery(t, (r) => documentsIn(r, ['a.txt']));
  const container = path.join(root, 'iCloud~com~orvo~desktop');
  fs.writeFileSync(path.join(container, 'beside-documents.txt'), 'x');
  fs.mkdirSync(path.join(container, 'Other', 'deeper'), { recursive: true });
  fs.writeFileSync(path.join(root, 'loose-file'), 'x');
  fs.mkdirSync(path.join(root, 'empty-container'));
  fs.writeFileSync(path.join(root, '.identity'), 'account-1');  // the same account again
  await expectCalls(listener, 1, 'out-of-scope changes');
});

test('signed out there are no results to change; signing in brings them', async (t) => {
  const { root, docs, listener } = await startedQuery(t, (r) => {
    const folder = documentsIn(r, ['a.txt']);
    fs.rmSync(path.join(r, '.identity'));
    return folder;
  });
  fs.writeFileSync(path.join(docs, 'while-signed-out.txt'), 'x');
  await expectCalls(listener, 1, 'a change while signed out');
  fs.writeFileSync(path.join(root, '.identity'), 'account-1');
  await expectCalls(listener, 2, 'signing in');
});

test('an oversized identity file is no account: changes stay silent', async (t) => {
  const { docs, listener } = await startedQuery(t, (r) => {
    const folder = documentsIn(r, ['a.txt']);
    fs.writeFileSync(path.join(r, '.identity'), Buffer.alloc(256 * 1024, 1));
    return folder;
  });
  fs.writeFileSync(path.join(docs, 'b.txt'), 'x');
  await expectCalls(listener, 1, 'a change while the identity is no token');
});

test('a root made after the query started is picked up with its containers', async (t) => {
  const { root, listener } = await startedQuery(t, () => null);
  await expectCalls(listener, 1, 'an empty scope');
  const docs = documentsIn(root, ['first.txt']);
  await expectCalls(listener, 2, 'the root appearing');
  fs.writeFileSync(path.join(docs, 'second.txt'), 'x');
  await expectCalls(listener, 3, 'a change in the new root');
});

test('links are not followed out of the tree, and a link loop ends the walk', async (t) => {
  const elsewhere = fs.mkdtempSync(path.join(base, 'linked-'));
  const { docs, listener } = await startedQuery(t, (root) => {
    const folder = documentsIn(root, ['a.txt']);
    fs.symlinkSync(elsewhere, path.join(folder, 'link-out'));
    fs.symlinkSync(folder, path.join(folder, 'loop'));
    return folder;
  });
  fs.writeFileSync(path.join(elsewhere, 'outside.txt'), 'x');
  await expectCalls(listener, 1, 'a change behind a link');
  fs.writeFileSync(path.join(docs, 'inside.txt'), 'x');
  await expectCalls(listener, 2, 'a change inside');
});

test('a root that is a link to a folder is read through it, as every other call reads it', async (t) => {
  const real = fs.mkdtempSync(path.join(base, 'real-root-'));
  const { docs, listener } = await startedQuery(t, (root) => {
    const folder = documentsIn(real, ['a.txt']);
    fs.mkdirSync(path.dirname(root), { recursive: true });
    fs.symlinkSync(real, root);
    return folder;
  });
  fs.writeFileSync(path.join(docs, 'b.txt'), 'x');
  await expectCalls(listener, 2, 'a change in a container that existed at the start');
});

// The kernel allows a user 128 inotify instances: every subscription of the process
// shares one, so more queries than that are all watched, none falls back to looking
// periodically, and each reports its changes; queries over one root share one walk.
test('every query and identity watch of a process shares one inotify instance', async (t) => {
  const roots = [freshRoot(), freshRoot()];  // the second is the one the environment names now
  const docs = roots.map((root) => documentsIn(root, ['a.txt']));
  const listeners = Array.from({ length: 150 }, () => recorder());
  const ids = [];
  process.env.XDG_DATA_HOME = path.dirname(roots[0]);
  listeners.slice(0, 100).forEach((listener) => ids.push(addon.startQuery(listener)));
  ids.push(addon.watchIdentity(recorder()));
  process.env.XDG_DATA_HOME = path.dirname(roots[1]);
  listeners.slice(100).forEach((listener) => ids.push(addon.startQuery(listener)));
  ids.push(addon.watchIdentity(recorder()));
  t.after(() => ids.forEach((id) => addon.unsubscribe(id)));
  await until(() => listeners.every((l) => l.calls.length === 1), 'every gathering', 60000);
  assert.equal(inotifyInstances().length, 1, 'one instance for all');
  assert.ok(docs.every((folder) => isWatched(folder)), 'both Documents folders are watched');
  fs.writeFileSync(path.join(docs[0], 'b.txt'), 'x');
  fs.writeFileSync(path.join(docs[1], 'b.txt'), 'x');
  await until(() => listeners.every((l) => l.calls.length === 2), 'every query reporting', 60000);
  // Ending some leaves the rest watching.
  for (const id of ids.splice(0, 100)) addon.unsubscribe(id);
  fs.writeFileSync(path.join(docs[0], 'c.txt'), 'x');
  fs.writeFileSync(path.join(docs[1], 'c.txt'), 'x');
  await until(() => listeners.slice(100).every((l) => l.calls.length === 3), 'the remaining queries', 60000);
  assert.ok(listeners.slice(0, 100).every((l) => l.calls.length === 2), 'ended queries are silent');
});
