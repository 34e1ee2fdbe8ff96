// Lint rules of the web project: strict type-checked TypeScript, the rules of hooks, and the
// layering of src/ (the room order of lint/room-order.js, and what some rooms may not use).

import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import { roomOrder } from "./lint/room-order.js";

// An import of a room of src/, by alias or by relative path.
const room = (path) => `^(@/|(\\.\\.?/)+)${path}(/|$)`;

// Pages and feature components go through the facade, the stores and the repositories.
const noBridge = [
  {
    regex: room("shell"),
    message: "Pages never call the bridge: use the api facade, a store or a repository.",
  },
  {
    regex: room("lib/api/bridge"),
    message: "Pages never call the bridge: use the api facade, a store or a repository.",
  },
];
const noRawInvoke = {
  name: "@/lib/api",
  importNames: ["invokeCommand"],
  message: "Pages never name a command: use a method of the api facade.",
};

// The UI kit holds no product: no store, facade, data or bridge.
const kitOnly = [
  ...noBridge,
  { regex: room("(stores|data|lib/api)"), message: "The UI kit imports no store, facade or data." },
];

// The live engine is plain TypeScript; hooks wrap it.
const noReact = [
  {
    regex: "^(react|react-dom|react-router|@tanstack/react-query|cmdk|lucide-react|radix-ui)(/|$)",
    message: "src/live/engine/ and src/live/ai/ are plain TypeScript without React; hooks wrap them.",
  },
  {
    regex: "^zustand(/react.*|/traditional)?$",
    message: "src/live/engine/ uses zustand/vanilla, not the React binding.",
  },
  {
    regex: room("(components|hooks|pages|page|overlay|app|live/(components|hooks|page|overlay))"),
    message: "src/live/engine/ imports no React code.",
  },
];

export default defineConfig([
  globalIgnores(["dist/", "node_modules/"]),
  {
    files: ["**/*.{ts,tsx}"],
    extends: [
      js.configs.recommended,
      tseslint.configs.strictTypeChecked,
      tseslint.configs.stylisticTypeChecked,
      reactHooks.configs.flat["recommended-latest"],
    ],
    languageOptions: {
      globals: globals.browser,
      parserOptions: {
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
      },
    },
  },
  {
    files: [
      "src/pages/**/*.{ts,tsx}",
      "src/components/**/*.{ts,tsx}",
      "src/live/page/**/*.{ts,tsx}",
      "src/live/components/**/*.{ts,tsx}",
    ],
    ignores: ["**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": ["error", { paths: [noRawInvoke], patterns: noBridge }],
      "no-restricted-properties": [
        "error",
        { object: "window", property: "__BML__", message: "Pages never call the bridge." },
      ],
    },
  },
  {
    files: ["src/components/ui/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": ["error", { paths: [noRawInvoke], patterns: kitOnly }],
    },
  },
  // Like the pages, the live engine reaches native code through the facade only.
  {
    files: ["src/live/engine/**/*.{ts,tsx}", "src/live/ai/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": ["error", { paths: [noRawInvoke], patterns: [...noReact, ...noBridge] }],
    },
  },
  // Every import between rooms points down the room order; tests and their helpers stand outside it.
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/test/**", "**/*.test.{ts,tsx}"],
    plugins: { rooms: { rules: { order: roomOrder } } },
    rules: { "rooms/order": "error" },
  },
  // Settings are read and written through the window's settings store only.
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/stores/settings-store.ts", "src/lib/api/**", "src/test/**", "**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector: "MemberExpression[object.name='api'][property.name='settings']",
          message: "Settings go through the settings store (useSettingsStore), not api.settings.",
        },
      ],
    },
  },
  {
    files: ["**/*.js"],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node },
  },
]);
