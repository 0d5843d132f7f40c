'use strict';
// Live subscriptions never keep a process alive, and never crash or hang its end.
const assert = require('node:assert/strict');
const test = require('node:test');
const { runChild } = require('./subscription_support');

for (const [mode, runs] of [['idle', 3], ['exit', 10], ['workers', 5]]) {
  test(`a process with live subscriptions ends cleanly (${mode}, ${runs} runs)`, async () => {
    for (let run = 0; run < runs; ++run) {
      const child = await runChild('live_at_exit.js', [mode], { timeout: 30000 });
      assert.equal(child.signal, null, `run ${run}: ended by ${child.signal} (a hang or a crash)`);
      assert.equal(child.code, 0, `run ${run}: ${child.stderr}`);
      assert.equal(child.stderr, '');
    }
  });
}
