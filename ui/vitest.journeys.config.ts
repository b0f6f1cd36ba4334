import { defineConfig } from 'vitest/config';

// Journeys through the console served by the real program (`parlox --browser`), in
// Chromium. The program's path and the services come from the environment (CTest sets
// them); without them the journeys are skipped. They run in order, sharing program starts.
// PARLOX_UI_TOUR=measure runs the measurement of the socket's round trip instead.
const tour = process.env.PARLOX_UI_TOUR;

export default defineConfig({
  test: {
    include: tour ? [`tests/journeys/**/*.${tour}.ts`] : ['tests/journeys/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
