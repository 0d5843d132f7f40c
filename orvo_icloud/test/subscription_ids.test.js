'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, freshRoot, recorder, runChild, until, expectCalls, sleep } = require('./subscription_support');

test('ids count from 1 across both kinds, failed calls take none, none is reused', async () => {
  const child = await runChild('ids_and_arguments.js');
  assert.equal(child.code, 0, child.stderr);
  const report = JSON.parse(child.stdout);
  assert.deepEqual(report.first, [1, 2, 3]);
  const listenerError = { name: 'TypeError', code: 'ERR_INVALID_ARG', message: 'listener must be a function' };
  assert.deepEqual(report.listenerErrors, new Array(4).fill(listenerError));
  assert.equal(report.afterFailures, 4);
  const idError = { name: 'TypeError', code: 'ERR_INVALID_ARG', message: 'id must be a number' };
  assert.deepEqual(report.idErrors, [idError, idError]);
  assert.deepEqual(report.unsubscribes, new Array(5).fill(null), 'undefined each time');
  assert.equal(report.afterUnsubscribe, 5);
});

test('the listener gets no arguments and an undefined receiver', async () => {
  const root = freshRoot();
  const listener = recorder();
  const id = addon.watchIdentity(listener);
  await sleep(200);
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, '.identity'), 'account-1');
  await until(() => listener.calls.length === 1, 'the sign-in');
  addon.unsubscribe(id);
  assert.equal(listener.calls[0].argc, 0);
  assert.equal(listener.calls[0].receiver, undefined);
});

test('a fraction ends the subscription it truncates to; later notices never reach it', async () => {
  const root = freshRoot();
  fs.mkdirSync(root, { recursive: true });
  const listener = recorder();
  const id = addon.watchIdentity(listener);
  await sleep(200);
  fs.writeFileSync(path.join(root, '.identity'), 'account-1');
  await until(() => listener.calls.length === 1, 'the sign-in');
  assert.equal(addon.unsubscribe(id + 0.7), undefined);
  fs.writeFileSync(path.join(root, '.identity'), 'account-2');
  fs.rmSync(path.join(root, '.identity'));
  await expectCalls(listener, 1, 'after unsubscribe');
});

for (const [policy, nodeArgs, uncaught] of [
  ['a warning', [], 0],
  ['an uncaught exception', ['--force-node-api-uncaught-exceptions-policy=true'], 2],
]) {
  test(`a listener that throws (${policy}) stays subscribed`, async () => {
    const child = await runChild('throwing_listener.js', [], { nodeArgs });
    assert.equal(child.code, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout), { calls: 2, uncaught });
  });
}
