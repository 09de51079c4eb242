// ESLint over the pages, their tests and the build and test tooling. Type information serves
// only the two promise rules of the last block (one program, tsconfig.app.json's): they add about
// 28 s of CPU time and 0.7 GB to a run of about 40 s and 0.6 GB on two cores. The whole
// type-checked rule sets would take about a minute more; `tsc` (npm run typecheck) checks types.
import js from '@eslint/js';
import jsxA11y from 'eslint-plugin-jsx-a11y';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'dist-test/', 'node_modules/', 'test-results/', 'playwright-report/', 'build/', 'build-*/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // A leading underscore names a parameter or element that is there for its position only.
      '@typescript-eslint/no-unused-vars': [
        'error',
        {
          argsIgnorePattern: '^_',
          varsIgnorePattern: '^_',
          destructuredArrayIgnorePattern: '^_',
          ignoreRestSiblings: true,
        },
      ],
      // The test pages and tests take the pages' ambient declarations (src/env.d.ts) by path.
      '@typescript-eslint/triple-slash-reference': ['error', { path: 'always', types: 'prefer-import', lib: 'always' }],
    },
  },
  { files: ['**/*.{js,mjs}'], languageOptions: { globals: globals.node } },
  // React code: the pages and the end-to-end test pages.
  {
    files: ['src/**/*.{ts,tsx}', 'e2e/pages/**/*.{ts,tsx}'],
    extends: [reactHooks.configs.flat['recommended-latest'], jsxA11y.flatConfigs.recommended],
    rules: {
      'react-hooks/exhaustive-deps': 'error',
      // The rules below check code for the React Compiler, which the build does not use; meeting
      // them means restructuring screens (refs read during render, state set in effects).
      'react-hooks/refs': 'off', // refs read during render: the "latest value" ref pattern
      'react-hooks/immutability': 'off', // compiler's immutability: ref-like objects and DOM nodes written
      'react-hooks/set-state-in-effect': 'off', // compiler's cascade check: effects that reset state
      'react-hooks/purity': 'off', // compiler's purity: Date.now() in handlers built during render
      'react-hooks/preserve-manual-memoization': 'off', // compiler's memoization check: nothing compiled
      'react-hooks/globals': 'off', // compiler's globals check: test pages set module state
    },
  },
  // Promises nobody handles, in the code that ships and in the test pages; the unit tests stay out
  // (they would add about 18 s). The program is tsconfig.app.json's, made once for these files.
  {
    files: ['src/**/*.{ts,tsx}', 'e2e/pages/**/*.{ts,tsx}'],
    ignores: ['**/__tests__/**'],
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
    },
  },
);
