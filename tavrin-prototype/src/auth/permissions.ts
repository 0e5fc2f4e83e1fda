/** Same rule as the server: "*", the name itself, or the category wildcard ("documents.*"). */
export function hasPermission(list: string[], required: string): boolean {
  if (list.includes('*') || list.includes(required)) return true;
  const dot = required.lastIndexOf('.');
  const category = dot >= 0 ? required.slice(0, dot) : required;
  return list.includes(`${category}.*`);
}
