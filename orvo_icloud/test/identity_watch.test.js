'use strict';
// watchIdentity: which changes of "<root>/.identity" are identity changes.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const {
  addon, freshRoot, recorder, expectCalls, runChild, until, isWatched,
} = require('./subscription_support');

// The agent's way of writing the identity: a temporary file renamed over it.
function replaceIdentity(root, bytes) {
  const temporary = path.join(root, '.identity.tmp');
  fs.writeFileSync(temporary, bytes);
  fs.renameSync(temporary, path.join(root, '.identity'));
}

async function watching(t, prepare) {
  const root = freshRoot();
  prepare(root);
  const listener = recorder();
  const id = addon.watchIdentity(listener);
  t.after(() => addon.unsubscribe(id));
  // No waiting for the watch to be placed: it starts from the identity at the call.
  return { root, listener };
}

const signedIn = (root) => {
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, '.identity'), 'account-1');
};

// [case, prepare, change, listener calls expected]
const cases = [
  ['signing in (created)', (r) => fs.mkdirSync(r, { recursive: true }),
    (r) => fs.writeFileSync(path.join(r, '.identity'), 'account-1'), 1],
  ['signing in while the root does not exist yet', () => {},
    (r) => signedIn(r), 1],
  ['signing out (removed)', signedIn, (r) => fs.rmSync(path.join(r, '.identity')), 1],
  ['renamed away', signedIn,
    (r) => fs.renameSync(path.join(r, '.identity'), path.join(r, 'old-identity')), 1],
  ['another account, renamed over', signedIn, (r) => replaceIdentity(r, 'account-2'), 1],
  ['another account, rewritten in place', signedIn,
    (r) => fs.writeFileSync(path.join(r, '.identity'), 'account-2'), 1],
  ['the same bytes renamed over', signedIn, (r) => replaceIdentity(r, 'account-1'), 0],
  ['the same bytes rewritten in place', signedIn,
    (r) => fs.writeFileSync(path.join(r, '.identity'), 'account-1'), 0],
  ['the whole root removed', signedIn, (r) => fs.rmSync(r, { recursive: true }), 1],
  // Larger than any token: no account, as isSignedIn() says.
  ['an oversized file in place of the token', (r) => fs.mkdirSync(r, { recursive: true }),
    (r) => fs.writeFileSync(path.join(r, '.identity'), Buffer.alloc(256 * 1024, 1)), 0],
  ['other files in the root', signedIn, (r) => {
    fs.writeFileSync(path.join(r, 'other'), 'x');
    fs.mkdirSync(path.join(r, 'container'));
  }, 0],
];

for (const [name, prepare, change, expected] of cases) {
  test(`${name}: ${expected} call${expected === 1 ? '' : 's'}`, async (t) => {
    const { root, listener } = await watching(t, prepare);
    change(root);
    await expectCalls(listener, expected, name);
  });
}

// The watch placed while a rewrite in place is half done (truncated, not yet written):
// the look at the start must not take the empty file for a sign-out.
test('a rewrite in place caught half done at the start: 0 calls, then a real change: 1', async (t) => {
  const root = freshRoot();
  signedIn(root);
  const listener = recorder();
  const id = addon.watchIdentity(listener);
  t.after(() => addon.unsubscribe(id));
  const fd = fs.openSync(path.join(root, '.identity'), 'w');  // truncates
  await until(() => isWatched(root), 'the watch placed');  // it looks right after
  fs.writeSync(fd, 'account-1');
  fs.closeSync(fd);
  await expectCalls(listener, 0, 'the same bytes again');
  fs.writeFileSync(path.join(root, '.identity'), 'account-2');
  await expectCalls(listener, 1, 'another account');
});

test('the watch follows the root through removal and re-creation', async (t) => {
  const { root, listener } = await watching(t, signedIn);
  fs.rmSync(root, { recursive: true });
  await expectCalls(listener, 1, 'signed out with the root');
  signedIn(root);
  await expectCalls(listener, 2, 'signed in again');
  fs.writeFileSync(path.join(root, '.identity'), 'account-3');
  await expectCalls(listener, 3, 'a new account');
  assert.equal(listener.calls.every((call) => call.argc === 0), true);
});

// The first subscription of a process starts the dispatcher thread, so the change made on
// the call's own tick lands before the watch is placed: it must be reported all the same.
test('a change made right after the call returned is reported, in every fresh process', async () => {
  const runs = [];
  for (const kind of ['identity', 'query']) {
    for (let i = 0; i < 8; i += 1) runs.push(runChild('same_tick_change.js', [kind]).then((child) => [kind, child]));
  }
  for (const [kind, child] of await Promise.all(runs)) {
    assert.equal(child.code, 0, child.stderr);
    assert.equal(child.stdout.trim(), 'reported', `${kind}: ${child.stderr}`);
  }
});
