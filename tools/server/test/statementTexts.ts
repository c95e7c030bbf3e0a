// The ERP statements exactly as the interface sends them (interface/erp/statements.ts, a module
// without imports), compiled here so that the tests send the very same texts.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');

export interface InterfaceStatements {
  procReviewListStatement: string;
  procReviewApproveStatement: string;
  custoApproScheme: string;
  custoApproDetailStatement: string;
  salesReviewApproveStatement: string;
  /** By look-up name (findUniqueStore, fetchWeitData, ...). */
  salesBillStatements: Record<string, { title: string; sql: string }>;
}

let loaded: Promise<InterfaceStatements> | null = null;

export function interfaceStatements(): Promise<InterfaceStatements> {
  loaded ??= (async () => {
    const source = readFileSync(join(repo, 'interface', 'erp', 'statements.ts'), 'utf8');
    const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
    return (await import(`data:text/javascript;charset=utf-8,${encodeURIComponent(js)}`)) as InterfaceStatements;
  })();
  return loaded;
}
