// The browser build of mammoth: one bundle with its dependencies, read through its raw-text API.
declare module "mammoth/mammoth.browser.js" {
  interface RawTextResult {
    value: string;
    messages: { type: string; message: string }[];
  }
  const mammoth: {
    extractRawText(input: { arrayBuffer: ArrayBuffer }): Promise<RawTextResult>;
  };
  export default mammoth;
}
