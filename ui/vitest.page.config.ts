import { defineConfig } from 'vitest/config';

// Page tests drive the built page in Chromium; one browser at a time on small machines.
// PARLOX_UI_TOUR=shots (or measure) runs that tour instead of the tests: screenshots for
// people to look at, or the page's load time and CPU use.
const tour = process.env.PARLOX_UI_TOUR;

export default defineConfig({
  test: {
    include: tour ? [`tests/page/**/*.${tour}.ts`] : ['tests/page/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 30_000,
  },
});
