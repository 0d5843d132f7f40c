'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, root, containerId, signIn, signOut, sha256Hex, invalidArg } = require('./helpers');

test('signed out: no token, no hash, no container', async () => {
  signOut();
  assert.equal(addon.isSignedIn(), false);
  assert.equal(addon.identityTokenHash(), null);
  assert.equal(await addon.resolveContainer(containerId), null);
  fs.writeFileSync(path.join(root, '.identity'), '');
  assert.equal(addon.isSignedIn(), false, 'an empty token file is no account');
  fs.rmSync(path.join(root, '.identity'));
  fs.mkdirSync(path.join(root, '.identity'));
  assert.equal(addon.isSignedIn(), false, 'a folder is no token');
  fs.rmdirSync(path.join(root, '.identity'));
  execFileSync('mkfifo', [path.join(root, '.identity')]);
  assert.equal(addon.isSignedIn(), false, 'a named pipe is no token, and is not waited on');
  fs.rmSync(path.join(root, '.identity'));
});

test('signed in: the hash is the SHA-256 of the token bytes, stable between calls', () => {
  const token = Buffer.from([0, 1, 2, 0xff, 0x80, 10]);
  signIn(token);
  assert.equal(addon.isSignedIn(), true);
  const hash = addon.identityTokenHash();
  assert.match(hash, /^[0-9a-f]{64}$/);
  assert.equal(hash, sha256Hex(token));
  assert.equal(addon.identityTokenHash(), hash);
  signIn('another account');
  assert.notEqual(addon.identityTokenHash(), hash);
});

test('a container resolves to <root>/<id>, created when missing', async () => {
  signIn();
  const id = 'iCloud~com~example~fresh';
  const container = await addon.resolveContainer(id);
  assert.equal(container, path.join(root, id));
  assert.ok(fs.statSync(container).isDirectory());
  assert.equal(await addon.resolveContainer(id), container);
});

test('an id that is not one safe path component never resolves', async () => {
  signIn();
  for (const id of ['', '.', '..', 'a/b', '../escape', '/etc']) {
    assert.equal(await addon.resolveContainer(id), null, JSON.stringify(id));
  }
  assert.equal(fs.existsSync(path.join(root, '..', 'escape')), false);
  // An id with a NUL is no id at all: refused at once rather than cut to "x".
  assert.throws(() => addon.resolveContainer('x\0y'),
                invalidArg('containerId must be a string without NUL characters'));
  assert.equal(fs.existsSync(path.join(root, 'x')), false);
});

test('the token file is bounded at 64 KiB: a larger one is no account and is not read', async () => {
  const identity = path.join(root, '.identity');
  // [size, signed in]; the 1 GiB file is sparse, so it costs no disc space.
  for (const [size, signedIn] of [[65536, true], [65537, false], [2 ** 30, false]]) {
    fs.writeFileSync(identity, '');
    fs.truncateSync(identity, size);
    assert.equal(addon.isSignedIn(), signedIn, `${size} bytes`);
    assert.equal(addon.identityTokenHash(), signedIn ? sha256Hex(Buffer.alloc(size)) : null);
    assert.equal(await addon.resolveContainer(containerId) !== null, signedIn);
  }
  signOut();
});
