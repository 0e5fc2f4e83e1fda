import type { FolderNode } from '../api/types';

export interface FlatFolder {
  id: number;
  name: string;
  depth: number;
  path: string;
}

/** Depth-first order of the tree with each folder's full path, for pickers. */
export function flattenFolders(nodes: FolderNode[], depth = 0, prefix = ''): FlatFolder[] {
  const out: FlatFolder[] = [];
  for (const node of nodes) {
    const path = prefix ? `${prefix} / ${node.name}` : node.name;
    out.push({ id: node.id, name: node.name, depth, path });
    out.push(...flattenFolders(node.children, depth + 1, path));
  }
  return out;
}

/** Ids of a folder and all folders below it: a folder cannot move into one of these. */
export function subtreeIds(nodes: FolderNode[], id: number): Set<number> {
  const ids = new Set<number>();
  const visit = (list: FolderNode[], inside: boolean) => {
    for (const node of list) {
      const here = inside || node.id === id;
      if (here) ids.add(node.id);
      visit(node.children, here);
    }
  };
  visit(nodes, false);
  return ids;
}

/** Documents in a folder and its descendants (the server counts each folder on its own). */
export function rolledUpCount(node: FolderNode, family: 'wps' | 'wpqr'): number {
  const own = family === 'wps' ? node.wps_count : node.wpqr_count;
  return node.children.reduce((sum, child) => sum + rolledUpCount(child, family), own);
}
