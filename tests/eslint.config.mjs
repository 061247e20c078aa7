// Lint rules for the pages (web/) and their tests.  Run from the project root:
//   tests/node_modules/.bin/eslint --config tests/eslint.config.mjs
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['tests/node_modules/**', 'build*/**', 'test-results/**'] },
  {
    files: ['web/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser } },
  },
  {
    files: ['web/sw.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.serviceworker } },
  },
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs', 'tools/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['web/**/*.js', 'tests/**/*.mjs', 'bench/**/*.mjs', 'tools/**/*.mjs'],
    rules: {
      ...js.configs.recommended.rules,
      // Handlers keep the parameter list of the event they serve.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
];
