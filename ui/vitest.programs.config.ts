import { defineConfig } from 'vitest/config';

// What the C++ programs write or serve for browsers, checked in Chromium. The programs'
// paths come from the environment (CTest sets them); a test whose program is not given
// is skipped.
export default defineConfig({
  test: {
    include: ['tests/programs/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 180_000,
  },
});
