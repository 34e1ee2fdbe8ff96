// Build-time constants replaced by the bundler.

/** True in test builds of the pages (scripts/build.sh test). */
declare const __BML_TEST_BUILD__: boolean;
