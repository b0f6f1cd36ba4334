import { defineConfig } from 'vitest/config';

// Journeys through the console served by the real program (`parlox --browser`), in
// Chromium. The program's path and the services come from the environment (CTest sets
// them); without them the journeys are skipped. They run in order, sharing program starts.
export default defineConfig({
  test: {
    include: ['tests/journeys/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
