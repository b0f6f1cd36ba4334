import { defineConfig } from 'vitest/config';

// Page tests drive the built page in Chromium; one browser at a time on small machines.
// With PARLOX_UI_SHOTS set, the screenshot tour runs instead and writes its pictures there.
export default defineConfig({
  test: {
    include: process.env.PARLOX_UI_SHOTS ? ['tests/page/**/*.shots.ts'] : ['tests/page/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 30_000,
  },
});
