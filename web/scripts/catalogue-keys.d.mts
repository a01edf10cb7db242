export type CatalogueKeys = Record<string, string[]>;
export function expandCatalogueKeys(grammar: string): CatalogueKeys;
export function readCatalogueGrammar(): string;
export function manifestText(namespaces: CatalogueKeys): string;
