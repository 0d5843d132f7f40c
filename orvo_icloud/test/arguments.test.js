'use strict';
// Argument checks: synchronous TypeErrors, nothing queued; good arguments with extras.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { addon, invalidArg } = require('./helpers');

const bad = [[], [42], [null], [undefined], [{}], [Symbol('s')]];

test('single-path functions throw the documented TypeError', () => {
  const cases = {
    resolveContainer: 'containerId must be a string',
    list: 'dir must be a string',
    readFile: 'path must be a string',
    remove: 'path must be a string',
    startDownloading: 'path must be a string',
    sha256: 'path must be a string',
  };
  for (const [name, message] of Object.entries(cases)) {
    for (const args of bad) {
      assert.throws(() => addon[name](...args), invalidArg(message), `${name}(${String(args[0])})`);
    }
  }
});

test('writeFile checks its arguments in order', () => {
  const usage = invalidArg('writeFile(path: string, data: Uint8Array)');
  const notUint8 = invalidArg('data must be a Uint8Array');
  assert.throws(() => addon.writeFile('/x'), usage);
  assert.throws(() => addon.writeFile(42, new Uint8Array(1)), usage);
  assert.throws(() => addon.writeFile(42, 'text'), usage);
  for (const data of ['text', new ArrayBuffer(4), new DataView(new ArrayBuffer(4)), [1, 2], null]) {
    assert.throws(() => addon.writeFile('/x', data), usage, String(data));
  }
  for (const data of [new Uint16Array(2), new Int8Array(2), new Uint8ClampedArray(2),
    new Float64Array(1)]) {
    assert.throws(() => addon.writeFile('/x', data), notUint8, data.constructor.name);
  }
});

test('copyFile needs two strings', () => {
  const usage = invalidArg('copyFile(source: string, destination: string)');
  assert.throws(() => addon.copyFile('/a'), usage);
  assert.throws(() => addon.copyFile(1, '/b'), usage);
  assert.throws(() => addon.copyFile('/a', 2), usage);
});

test('a path or container id with a NUL character is refused before anything is queued', () => {
  const withNul = (name) => invalidArg(`${name} must be a string without NUL characters`);
  const cases = {
    resolveContainer: 'containerId', list: 'dir', readFile: 'path', remove: 'path',
    startDownloading: 'path', sha256: 'path',
  };
  for (const [fn, name] of Object.entries(cases)) {
    for (const value of ['/x\0y', '\0', '/x/\0']) {
      assert.throws(() => addon[fn](value), withNul(name), `${fn}(${JSON.stringify(value)})`);
    }
  }
  assert.throws(() => addon.writeFile('/x\0y', new Uint8Array(1)), withNul('path'));
  assert.throws(() => addon.writeFile('/x\0y', 'not an array'), withNul('path'),
                'the path is checked before the data');
  assert.throws(() => addon.copyFile('/a\0b', '/c'), withNul('source'));
  assert.throws(() => addon.copyFile('/a', '/c\0d'), withNul('destination'));
  assert.throws(() => addon.copyFile('/a', 2),
                invalidArg('copyFile(source: string, destination: string)'));
});

test('a path with a lone surrogate is refused: it names no file, and never the U+FFFD one', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-surrogate-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const replaced = path.join(dir, 'x\uFFFD');
  fs.writeFileSync(replaced, 'other file');
  const refused = (name) => invalidArg(`${name} must be a string without lone surrogates`);
  for (const lone of [`${dir}/x\uD800`, `${dir}/x\uDC00`, `${dir}/\uDC00\uD800`]) {
    for (const fn of ['readFile', 'remove', 'sha256', 'list', 'startDownloading']) {
      assert.throws(() => addon[fn](lone), refused(fn === 'list' ? 'dir' : 'path'), fn);
    }
    assert.throws(() => addon.writeFile(lone, new Uint8Array(1)), refused('path'));
    assert.throws(() => addon.copyFile(replaced, lone), refused('destination'));
  }
  assert.throws(() => addon.resolveContainer('c\uD800'), refused('containerId'));
  assert.equal(fs.readFileSync(replaced, 'utf8'), 'other file', 'the U+FFFD file is untouched');
  assert.equal((await addon.readFile(replaced)).toString(), 'other file');
  await addon.writeFile(`${dir}/\uD83D\uDE00`, Buffer.from('pair'));
  assert.equal(fs.readFileSync(path.join(dir, '\u{1F600}'), 'utf8'), 'pair');
});

test('extra arguments are ignored and the argument-less functions ignore any', async () => {
  assert.equal(typeof addon.isSignedIn('x'), 'boolean');
  const hash = addon.identityTokenHash(1, 2);
  assert.ok(hash === null || typeof hash === 'string');
  assert.equal(await addon.readFile('/nonexistent/orvo', 1, 2, 3, 4, 5), null);
  assert.deepEqual(await addon.list('/nonexistent/orvo', {}), []);
});

test('an empty string is a valid argument', async () => {
  assert.equal(await addon.readFile(''), null);
  assert.equal(await addon.sha256(''), null);
  assert.equal(await addon.remove(''), undefined);
  assert.deepEqual(await addon.list(''), []);
});
