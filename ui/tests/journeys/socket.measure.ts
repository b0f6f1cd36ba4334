import { chromium } from 'playwright-core';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { available, Console, World } from './program';

// The round trip of a command over the console's socket, as the page sees it: the next
// request goes as soon as the answer came. `account_configured` answers at once; a
// "snapshot" goes through the studio. Run against a Release build (npm run measure:program
// with PARLOX set); the page's own refreshes go on beside the measured requests.
const rounds = 500;

function percentile(samples: number[], share: number): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(share * (sorted.length - 1))]!;
}

describe.skipIf(!available)('the socket round trip', () => {
  let world: World;
  let program: Console;

  beforeAll(async () => {
    world = await World.make();
    program = await Console.start(world);
  });
  afterAll(async () => {
    await program?.stop();
    await world?.close();
  });

  it('measures', async () => {
    const browser = await chromium.launch({
      executablePath: process.env.PARLOX_CHROMIUM ?? '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu'],
    });
    const page = await browser.newPage();
    await page.goto(await program.address('main'));
    await page.getByRole('contentinfo', { name: '翻译控制台' }).waitFor();
    for (const [name, command, args] of [
      ['account_configured', 'account_configured', {}],
      ['snapshot', 'studio_command', { command: { action: 'snapshot' } }],
    ] as const) {
      const samples = await page.evaluate(
        async ({ command, args, rounds }) => {
          const address = new URL('socket', location.href);
          address.protocol = 'ws:';
          address.search = '?label=main';
          const socket = new WebSocket(address.href);
          await new Promise((resolve) => (socket.onopen = resolve));
          const times: number[] = [];
          for (let id = 0; id <= rounds; ++id) {
            const sent = performance.now();
            await new Promise((resolve) => {
              socket.onmessage = resolve;
              socket.send(JSON.stringify({ id, command, args }));
            });
            if (id > 0) times.push(performance.now() - sent);
          }
          socket.close();
          return times;
        },
        { command, args, rounds },
      );
      console.log(
        `${name}: p50 ${percentile(samples, 0.5).toFixed(3)} ms, p99 ${percentile(samples, 0.99).toFixed(3)} ms, max ${percentile(samples, 1).toFixed(3)} ms (${samples.length} round trips)`,
      );
    }
    await browser.close();
  });
});
