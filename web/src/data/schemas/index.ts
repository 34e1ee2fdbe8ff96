// The payload schemas of every entity kind and their shared sub-records.

export * from "./kinds";
export * from "./shared";
