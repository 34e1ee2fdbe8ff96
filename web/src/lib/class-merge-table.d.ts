declare module "virtual:class-merge-table" {
  const table: {
    classes: string[];
    removes: number[][];
    plain: string[];
  };
  export default table;
}
